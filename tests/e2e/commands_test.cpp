// The speech, update and window commands of the real shell, called by a test panel page on
// the app host through the page API. The page runs the jobs queued for its channel and
// posts each outcome back to the fake platform.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness.h"
#include "tests/signing/update_signing.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using update_signing::base64;

const std::string app_url = "https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11";

// Signs the installer's statement with the key the signed test build of the shell trusts.
std::string sign_installer(std::string_view name, std::string_view version, std::string_view installer) {
  static const auto key = update_signing::test_key();
  return key ? update_signing::sign_installer(*key, name, version, installer) : "";
}

std::string tmp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

class Commands : public e2e::Test {
 protected:
  Commands() : e2e::Test(e2e::pages_dir() + "/commands") {}
  void SetUp() override {
    e2e::Test::SetUp();
    if (HasFatalFailure()) return;
    fs::remove_all(fs::path(tmp_dir()) / "pelix-update");
  }

  // Starts the shell and waits for the panel page of the main window.
  e2e::Process& start_shell(e2e::Launch launch = {}) {
    auto& shell = start(launch);
    loaded_main_ = platform().wait_for_report("loaded-main", 60s);
    EXPECT_TRUE(loaded_main_.has_value()) << shell.transcript();
    return shell;
  }

  // Runs one job on the page of a channel; the page's outcome {ok, value|error}.
  json call(const std::string& channel, const std::string& cmd, json args = json::object(),
            std::chrono::milliseconds timeout = 60s) {
    const std::string id = "job-" + std::to_string(++jobs_);
    platform().script("/e2e/next/" + channel,
                      fake_platform::json_reply(200, {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}),
                      fake_platform::Repeat::Once);
    auto report = platform().wait_for_report(id, timeout);
    if (!report) return {{"ok", false}, {"error", "no report for " + cmd}};
    return json::parse(*report, nullptr, false);
  }
  json value(const std::string& channel, const std::string& cmd, json args = json::object()) {
    json r = call(channel, cmd, std::move(args));
    EXPECT_EQ(r.value("ok", false), true) << cmd << ": " << r.dump();
    return r.value("value", json());
  }
  std::string error(const std::string& channel, const std::string& cmd, json args = json::object()) {
    json r = call(channel, cmd, std::move(args));
    EXPECT_EQ(r.value("ok", true), false) << cmd << ": " << r.dump();
    return r.contains("error") && r["error"].is_string() ? r["error"].get<std::string>() : r.dump();
  }

  // The page's size once it has settled on the wanted one (window managers answer late).
  json wait_inner(const std::string& channel, int w, int h) {
    json st;
    for (int i = 0; i < 100; ++i) {
      st = value(channel, "__state");
      if (st["inner"] == json::array({w, h})) break;
      std::this_thread::sleep_for(100ms);
    }
    return st;
  }

  // The page's state once its width has grown beyond `than`.
  json wait_wider(const std::string& channel, int than) {
    json st;
    for (int i = 0; i < 100; ++i) {
      st = value(channel, "__state");
      if (st["inner"][0].get<int>() > than) break;
      std::this_thread::sleep_for(100ms);
    }
    return st;
  }

  std::optional<std::string> loaded_main_;

 private:
  int jobs_ = 0;
};

// ---------------------------------------------------------------- speech

TEST_F(Commands, SpeechThroughTheRecordingEngine) {
  e2e::Launch launch;
  launch.standins_on_path = true;
  start_shell(launch);

  EXPECT_EQ(value("main", "tts_available"), true);
  EXPECT_EQ(value("main", "tts_speak", {{"text", "-salam"}, {"lang", "fa-IR"}, {"rate", 1.25}}), nullptr);
  std::vector<std::vector<std::string>> calls;
  for (int i = 0; i < 100 && calls.size() < 2; ++i) {
    std::this_thread::sleep_for(50ms);
    calls = e2e::standin_calls();
  }
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"spd-say", "-C"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"spd-say", "-r", "25", "-l", "fa", "--", "-salam"}));

  e2e::clear_standin_calls();
  EXPECT_EQ(value("main", "tts_stop"), nullptr);
  EXPECT_EQ(e2e::standin_calls(), (std::vector<std::vector<std::string>>{{"spd-say", "-C"}}));

  EXPECT_NE(error("main", "tts_speak", {{"text", "x"}, {"rate", "fast"}}), "");
}

TEST_F(Commands, SpeechWithoutAnEngine) {
  // PATH holds only `which`, so spd-say is nowhere to be found.
  const fs::path bin = fs::path(tmp_dir()) / "only-which";
  fs::create_directories(bin);
  fs::remove(bin / "which");
  fs::create_symlink("/usr/bin/which", bin / "which");
  e2e::Launch launch;
  launch.set_env["PATH"] = bin.string();
  start_shell(launch);

  EXPECT_EQ(value("main", "tts_available"), false);
  EXPECT_EQ(error("main", "tts_speak", {{"text", "hello"}}), "no tts backend");
  EXPECT_EQ(error("main", "tts_speak", {{"text", "   "}}), "no tts backend");
  EXPECT_EQ(value("main", "tts_stop"), nullptr);
}

// ---------------------------------------------------------------- update

class Update : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    fs::remove(marker);
  }
  const fs::path marker = fs::path(tmp_dir()) / "installer-ran";
  const std::string dir = tmp_dir() + "/pelix-update";
  std::string script() const { return "#!/bin/sh\necho \"ran $*\" > '" + marker.string() + "'\n"; }

  e2e::Process& start_signed_shell(e2e::Launch launch = {}) {
    fs::remove(marker);
    launch.program = PELIX_E2E_SIGNED_SHELL;
    return start_shell(launch);
  }

  json upload(const std::string& filename, const std::string& content, std::optional<std::string> signature,
              std::uint64_t total, std::optional<std::string> version = "1.3.0", std::size_t chunk_chars = 8) {
    json args = {{"filename", filename}, {"total", total}, {"data", base64(content)}, {"chunk", chunk_chars}};
    args["signature"] = signature ? json(*signature) : json(nullptr);
    args["version"] = version ? json(*version) : json(nullptr);
    return value("main", "__upload", args);
  }

  // Several calls that the page makes one right after the other, as fast as it can.
  json calls(const json& list) { return value("main", "__calls", {{"calls", list}}); }

  bool marker_stays_away() const {
    std::this_thread::sleep_for(500ms);
    return !fs::exists(marker);
  }

  // True when path is a file started from the update directory: a directory of its own there,
  // under the name the page gave.
  bool started_from_update_directory(const std::string& path, std::string_view name) const {
    const fs::path p(path);
    return p.filename() == name && p.parent_path().parent_path() == fs::path(dir) &&
           p.parent_path().filename().string().starts_with("verified-");
  }
};

TEST_F(Update, ProgressRefusalsAndASignedInstall) {
  auto& shell = start_signed_shell();
  EXPECT_EQ(error("main", "pelix_update_chunk", {{"data", "QUJD"}}), "no download in progress");
  EXPECT_EQ(error("main", "pelix_update_chunk", {{"data", "QUJD*"}}), "bad base64");
  EXPECT_EQ(error("main", "pelix_update_install"), "no download in progress");
  EXPECT_EQ(error("main", "pelix_update_begin", {{"filename", "...exe"}}), "unsupported installer kind");
  EXPECT_EQ(error("main", "pelix_update_begin", {{"filename", "..."}}), "bad installer name");
  EXPECT_NE(error("main", "pelix_update_chunk"), "") << "missing data is an argument error";
  EXPECT_NE(error("main", "pelix_update_begin", {{"filename", "a.deb"}, {"version", 1.3}}), "")
      << "a version that is no text is an argument error";

  ASSERT_EQ(value("main", "__listen", {{"event", "pelix://update-progress"}, {"report", "progress"}}), nullptr);
  const std::string content = script();

  // Unsigned, then signed by a stranger: refused, never run.
  json sent = upload("../../Setup.AppImage", content, std::nullopt, content.size());
  EXPECT_EQ(sent["begin"], dir + "/Setup.AppImage");
  EXPECT_EQ(sent["error"], nullptr);
  EXPECT_EQ(sent["chunks"].back(), content.size());
  EXPECT_EQ(error("main", "pelix_update_install"), "untrusted installer");
  upload("Setup.AppImage", content,
         update_signing::sign_installer(update_signing::generate_key(), "Setup.AppImage", "1.3.0", content),
         content.size());
  EXPECT_EQ(error("main", "pelix_update_install"), "untrusted installer");
  EXPECT_TRUE(marker_stays_away());
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The progress events of those transfers, in order, as the page saw them.
  std::vector<json> events;
  while (auto e = platform().wait_for_report("progress", 2s)) events.push_back(json::parse(*e));
  const std::size_t chunks = (base64(content).size() + 7) / 8;
  ASSERT_EQ(events.size(), 2 * chunks);
  EXPECT_EQ(events.front()["received"], 6u);
  EXPECT_EQ(events.front()["total"], content.size());
  EXPECT_EQ(events.back()["received"], content.size());
  EXPECT_EQ(events.back()["percent"], 100);
  for (const auto& e : events) EXPECT_TRUE(e["percent"].is_number_integer()) << e.dump();

  // Total 0 gives percent -1; an empty chunk still reports.
  value("main", "pelix_update_begin", {{"filename", "x.deb"}});
  EXPECT_EQ(value("main", "pelix_update_chunk", {{"data", ""}}), 0);
  auto e = platform().wait_for_report("progress", 10s);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(*e, R"({"received":0,"total":0,"percent":-1})") << "compact, keys in this order";

  // Size mismatch, then a file changed behind the shell's back.
  const std::string signature = sign_installer("Setup.AppImage", "1.3.0", content);
  upload("Setup.AppImage", content, signature, content.size() + 1);
  EXPECT_EQ(error("main", "pelix_update_install"), "size mismatch");
  upload("Setup.AppImage", content, signature, content.size());
  std::ofstream(dir + "/Setup.AppImage", std::ios::app) << "#";
  EXPECT_EQ(error("main", "pelix_update_install"), "incomplete download");
  EXPECT_TRUE(marker_stays_away());

  // Signed by the trusted key: started, then the shell ends with code 0.
  upload("Setup.AppImage", content, signature, content.size());
  const auto asked = std::chrono::steady_clock::now();
  const json started = value("main", "pelix_update_install");
  auto code = shell.wait_exit(30s);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(code.has_value()) << shell.transcript();
  EXPECT_EQ(*code, 0);
  EXPECT_GE(ended - asked, 850ms);
  ASSERT_TRUE(started.is_string()) << started.dump();
  EXPECT_TRUE(started_from_update_directory(started, "Setup.AppImage")) << started.dump();
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker));
}

// Each row sends the same installer with a statement that differs in one thing; only a newer
// version, signed by the trusted key for exactly that name and those bytes, starts.
TEST_F(Update, OnlyASignedStatementOfANewerInstallerStarts) {
  auto& shell = start_signed_shell();
  const std::string content = script();
  const std::string name = "Setup.AppImage";
  struct Row {
    std::string what;
    std::optional<std::string> signature;
    std::optional<std::string> version;
    std::string error;
  };
  std::string broken = sign_installer(name, "1.3.0", content);
  broken[10] = broken[10] == 'A' ? 'B' : 'A';
  const Row rows[] = {
      {"no signature", std::nullopt, "1.3.0", "untrusted installer"},
      {"no version", sign_installer(name, "1.3.0", content), std::nullopt, "untrusted installer"},
      {"the bytes alone signed", update_signing::sign_base64(*update_signing::test_key(), content), "1.3.0",
       "untrusted installer"},
      {"signed for another name", sign_installer("Setup.deb", "1.3.0", content), "1.3.0", "untrusted installer"},
      {"signed for other bytes", sign_installer(name, "1.3.0", content + "\n"), "1.3.0", "untrusted installer"},
      {"signed for another version", sign_installer(name, "1.3.1", content), "1.3.0", "untrusted installer"},
      {"broken signature", broken, "1.3.0", "untrusted installer"},
      {"malformed version", sign_installer(name, "v1.3", content), "v1.3", "untrusted installer"},
      {"the program's own version", sign_installer(name, "1.2.0", content), "1.2.0", "installer is not newer"},
      {"an older version", sign_installer(name, "1.1.0", content), "1.1.0", "installer is not newer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const json sent = upload(name, content, row.signature, content.size(), row.version);
    EXPECT_EQ(sent["error"], nullptr) << sent.dump();
    EXPECT_EQ(error("main", "pelix_update_install"), row.error);
  }
  EXPECT_TRUE(marker_stays_away());
  EXPECT_TRUE(shell.running());

  // Signed as the README says a release is signed: started.
  const fs::path installer = fs::path(tmp_dir()) / "release" / name;
  fs::create_directories(installer.parent_path());
  std::ofstream(installer, std::ios::binary) << content;
  const std::string readme_command =
      "f=\"$1\" v=1.3.0\n"
      "printf 'pelix-update-v1\\n%s\\n%s\\n%s\\n' \"$(basename \"$f\")\" \"$v\" \"$(sha256sum \"$f\" | cut -d' ' -f1)\" "
      "> \"$f.statement\"\n"
      "openssl pkeyutl -sign -rawin -inkey \"$2\" -in \"$f.statement\" | base64 -w0\n";
  const auto signed_by_openssl =
      e2e::run({"sh", "-c", readme_command, "sh", installer.string(), update_signing::test_key_file()});
  ASSERT_EQ(signed_by_openssl.exit_code, 0);
  EXPECT_EQ(signed_by_openssl.out, sign_installer(name, "1.3.0", content)) << "Ed25519 signatures are deterministic";
  upload(name, content, signed_by_openssl.out, content.size(), "1.3.0");
  EXPECT_TRUE(value("main", "pelix_update_install").is_string());
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(shell.wait_exit(30s), 0);
}

// After a successful install the page rewrites the file it sent, within the 900 ms before
// the exit. The installer opens its file later than that; it must still read the bytes that
// were verified.
TEST_F(Update, TheInstallerStartedIsTheOneVerified) {
  const fs::path copies = fs::path(tmp_dir()) / "installer-reads";
  fs::create_directories(copies);
  e2e::Launch launch;
  launch.standins_on_path = true;
  launch.set_env = {{"STANDIN_SLEEP", "3"}, {"STANDIN_COPY_TO", copies.string()}};
  auto& shell = start_signed_shell(launch);

  const std::string verified = "!<arch>\nthe verified package\n";
  const std::string other = "!<arch>\nother bytes, never signed\n";
  upload("Setup.deb", verified, sign_installer("Setup.deb", "1.3.0", verified), verified.size());
  const json install = {{"cmd", "pelix_update_install"}};
  const json answers = calls(json::array({
      install,
      install,
      {{"cmd", "pelix_update_begin"}, {"args", {{"filename", "Setup.deb"}, {"total", other.size()}}}},
      {{"cmd", "pelix_update_chunk"}, {"args", {{"data", base64(other)}}}},
      install,
  }));
  ASSERT_EQ(answers.size(), 5u) << answers.dump();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i]["ok"], true) << i << ": " << answers.dump();
  const std::string started = answers[0].value("value", "");
  EXPECT_TRUE(started_from_update_directory(started, "Setup.deb")) << started;
  EXPECT_EQ(answers[1]["value"], started) << "a second install starts the same file again";
  EXPECT_EQ(answers[2]["value"], dir + "/Setup.deb");
  EXPECT_EQ(answers[4], json({{"ok", false}, {"error", "untrusted installer"}}))
      << "once a begin replaced the download, install judges the new file";
  EXPECT_EQ(shell.wait_exit(30s), 0);

  // Both runs of xdg-open got the verified file and, reading it seconds later, its bytes.
  const std::vector<std::vector<std::string>> opened(2, {"xdg-open", started});
  auto calls_seen = e2e::standin_calls();
  for (int i = 0; i < 200 && calls_seen != opened; ++i) {
    std::this_thread::sleep_for(50ms);
    calls_seen = e2e::standin_calls();
  }
  EXPECT_EQ(calls_seen, opened);
  std::vector<std::string> read;
  for (int i = 0; i < 200 && read.size() < 2; ++i) {
    std::this_thread::sleep_for(50ms);
    read.clear();
    for (const auto& entry : fs::directory_iterator(copies))
      if (!entry.path().filename().string().starts_with(".")) read.push_back(test_support::read_file(entry.path()));
  }
  EXPECT_EQ(read, (std::vector<std::string>{verified, verified}));
  EXPECT_EQ(test_support::read_file(dir + "/Setup.deb"), other) << "the page's rewrite went to a file of its own";
}

// Another user of the machine created the shared temporary directory's update directory
// first: downloads go to one of this user's own, under the runtime directory.
TEST_F(Update, AnotherUsersUpdateDirectoryIsLeftAlone) {
  fs::create_directories(dir);
  if (::chown(dir.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "giving a directory away needs root";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  const std::string own = std::string(runtime) + "/pelix-update";
  fs::remove_all(own);
  start_signed_shell();

  const std::string content = script();
  const json sent = upload("Setup.AppImage", content, sign_installer("Setup.AppImage", "1.3.0", content), content.size());
  ASSERT_EQ(sent["begin"], own + "/Setup.AppImage") << sent.dump();
  EXPECT_EQ(sent["chunks"].back(), content.size()) << sent.dump();
  EXPECT_TRUE(fs::is_empty(dir));
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  const json started = value("main", "pelix_update_install");
  ASSERT_TRUE(started.is_string()) << started.dump();
  EXPECT_TRUE(started.get<std::string>().starts_with(own + "/verified-")) << started.dump();
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker));
  fs::remove_all(dir);
}

TEST_F(Update, TheReleasedBuildTrustsOnlyItsConfiguredKey) {
  start_shell();
  const std::string content = script();
  upload("Setup.AppImage", content, sign_installer("Setup.AppImage", "1.3.0", content), content.size());
  EXPECT_EQ(error("main", "pelix_update_install"), "untrusted installer");
  EXPECT_TRUE(marker_stays_away());
}

// ---------------------------------------------------------------- windows

TEST_F(Commands, WindowOperationsOnTheMainWindow) {
  auto& shell = start_shell();

  // Opens maximized; "size" leaves that state first.
  EXPECT_EQ(value("main", "pelix_window_ctl", {{"op", "size"}}), nullptr);
  EXPECT_EQ(wait_inner("main", 1280, 800)["inner"], json::array({1280, 800}));

  EXPECT_EQ(value("main", "pelix_window_ctl", {{"op", "fullscreen"}}), nullptr);
  EXPECT_EQ(wait_inner("main", 1920, 1080)["inner"], json::array({1920, 1080}));
  // The main window keeps its own minimum of 480 x 360 under the command's 320 x 240 floor.
  EXPECT_EQ(value("main", "pelix_window_ctl", {{"op", "size"}, {"width", 100}, {"height", 100}}), nullptr);
  EXPECT_EQ(wait_inner("main", 480, 360)["inner"], json::array({480, 360}));

  EXPECT_EQ(value("main", "pelix_window_ctl", {{"op", "maximize"}}), nullptr);
  EXPECT_GT(wait_wider("main", 1280)["inner"][0].get<int>(), 1280);
  EXPECT_EQ(value("main", "pelix_window_ctl", {{"op", "size"}, {"width", 800}, {"height", 600}}), nullptr);
  EXPECT_EQ(wait_inner("main", 800, 600)["inner"], json::array({800, 600}));

  // Decorations: openbox reports the frame it draws around the window.
  const auto frame_extents = [&] {
    auto ids = e2e::run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(shell.pid())});
    std::istringstream in(ids.out);
    std::string id, last;
    while (in >> id) {
      auto p = e2e::run({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
      if (p.out.find(" = ") != std::string::npos) last = p.out;
    }
    return last;
  };
  EXPECT_EQ(value("main", "pelix_window_ctl", {{"op", "frameless"}}), nullptr);
  std::string frameless;
  for (int i = 0; i < 50; ++i, std::this_thread::sleep_for(100ms))
    if ((frameless = frame_extents()).find("= 0, 0, 0, 0") != std::string::npos) break;
  EXPECT_NE(frameless.find("= 0, 0, 0, 0"), std::string::npos) << frameless;
  EXPECT_EQ(value("main", "pelix_window_ctl", {{"op", "framed"}}), nullptr);
  std::string framed;
  for (int i = 0; i < 50; ++i, std::this_thread::sleep_for(100ms))
    if ((framed = frame_extents()).find(" = ") != std::string::npos && framed.find("= 0, 0, 0, 0") == std::string::npos)
      break;
  EXPECT_EQ(framed.find("= 0, 0, 0, 0"), std::string::npos) << framed;

  EXPECT_EQ(value("main", "pelix_window_ctl", {{"op", "front"}}), nullptr);
  for (const std::string op : {"Size", " size", "", "resize"})
    EXPECT_EQ(error("main", "pelix_window_ctl", {{"op", op}}), "pelix_window_ctl: unknown op") << op;
  EXPECT_NE(error("main", "pelix_window_ctl", {{"op", "close"}, {"width", "wide"}}), "");
  EXPECT_TRUE(shell.running()) << "an argument error closes nothing";

  // Closing the last window ends the shell with code 0.
  call("main", "pelix_window_ctl", {{"op", "close"}}, 5s);
  auto code = shell.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << shell.transcript();
  EXPECT_EQ(*code, 0);
}

TEST_F(Commands, OpenWindowAndBringItForward) {
  start_shell();
  const std::string host = "https://app.pelix.ir";

  EXPECT_EQ(error("main", "pelix_open_window", {{"url", "http://app.pelix.ir/app/vum?ch=x"}}),
            "pelix_open_window: foreign host refused");
  EXPECT_EQ(error("main", "pelix_open_window", {{"url", "https://play.pelix.ir/app/vum?ch=x"}}),
            "pelix_open_window: foreign host refused");
  EXPECT_EQ(error("main", "pelix_open_window", {{"url", "https://www.app.pelix.ir/?ch=x"}}),
            "pelix_open_window: foreign host refused");
  EXPECT_EQ(error("main", "pelix_open_window", {{"url", "https://"}}), "pelix_open_window: bad address");

  // A new window under the default label, at the smallest size it takes.
  EXPECT_EQ(value("main", "pelix_open_window",
                  {{"url", host + "/app/vum?ch=game"}, {"width", 100}, {"height", 100}}),
            nullptr);
  auto loaded = platform().wait_for_report("loaded-game", 60s);
  ASSERT_TRUE(loaded.has_value());
  json st = json::parse(*loaded);
  EXPECT_EQ(st["panel"], app_url) << "secondary windows get the panel address, not their own";
  EXPECT_EQ(st["hasBootLang"], false);
  EXPECT_EQ(st["bridge"], true);
  EXPECT_EQ(wait_inner("game", 480, 360)["inner"], json::array({480, 360}));

  // The default label is in no grant: the page of that window can call nothing.
  EXPECT_EQ(value("game", "__state")["channel"], "game");
  for (const std::string cmd : {"pelix_app_ready", "pelix_gate_open", "pelix_gate_show"})
    EXPECT_TRUE(error("game", cmd).starts_with(cmd + " not allowed on window \"pelix-game\"")) << cmd;

  // The same label again with another address: brought forward, not navigated.
  EXPECT_EQ(value("main", "pelix_open_window", {{"url", host + "/app/vum?ch=other"}, {"label", "pelix-game"}}),
            nullptr);
  EXPECT_EQ(value("main", "pelix_open_window", {{"url", host + "/app/vum?ch=other"}, {"label", "main"}}), nullptr);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(platform().reports("loaded-other").size(), 0u);
  EXPECT_EQ(platform().reports("loaded-game").size(), 1u) << "the game window was not reloaded";
  EXPECT_EQ(platform().reports("loaded-main").size(), 1u) << "the main window was not reloaded";
  EXPECT_EQ(value("game", "__state")["channel"], "game");

  // A window whose label is granted: the gate and readiness refuse it, since it is not main.
  EXPECT_EQ(value("main", "pelix_open_window",
                  {{"url", host + ":443/app/vum?ch=battle"}, {"label", "pelix-battle-1"}, {"title", "Battle"}}),
            nullptr);
  ASSERT_TRUE(platform().wait_for_report("loaded-battle", 60s).has_value());
  // Window titles: the given one, else the product name.
  const auto window_named = [](const std::string& title) {
    for (int i = 0; i < 50; ++i, std::this_thread::sleep_for(100ms))
      if (!e2e::run({"xdotool", "search", "--name", "^" + title + "$"}).out.empty()) return true;
    return false;
  };
  EXPECT_TRUE(window_named("Battle"));
  EXPECT_TRUE(window_named("پلیکس"));
  EXPECT_EQ(value("battle", "__state")["inner"], json::array({1280, 800}));
  // A secondary window has no minimum size: the command's own floor holds.
  EXPECT_EQ(value("battle", "pelix_window_ctl", {{"op", "size"}, {"width", 100}, {"height", 100}}), nullptr);
  EXPECT_EQ(wait_inner("battle", 320, 240)["inner"], json::array({320, 240}));
  EXPECT_EQ(value("battle", "pelix_window_ctl", {{"op", "size"}, {"width", 10000}, {"height", 10000}}), nullptr);
  EXPECT_GT(wait_wider("battle", 1280)["inner"][0].get<int>(), 1280);
  EXPECT_EQ(error("battle", "pelix_gate_open"), "gate: not the application's own page");
  EXPECT_EQ(error("battle", "pelix_gate_show"), "gate: not the application's own page");
  EXPECT_EQ(error("battle", "pelix_app_ready"), "ready: not the application's own page");

  // From the main window they pass.
  EXPECT_EQ(value("main", "pelix_gate_open"), nullptr);
  EXPECT_EQ(value("main", "pelix_gate_show"), nullptr);
  EXPECT_EQ(value("main", "pelix_app_ready"), nullptr);

  // A secondary window closes itself; the shell goes on.
  call("battle", "pelix_window_ctl", {{"op", "close"}}, 5s);
  EXPECT_EQ(value("main", "__state")["channel"], "main");
}

TEST_F(Commands, OpenAppWindowStartsASecondInstance) {
  start_shell();
  EXPECT_EQ(error("main", "pelix_open_app_window", {{"url", "https://other.test/"}}), "foreign host refused");
  EXPECT_EQ(error("main", "pelix_open_app_window", {{"url", "http://app.pelix.ir/"}}), "foreign host refused");
  EXPECT_EQ(error("main", "pelix_open_app_window", {{"url", "::"}}), "bad address");

  EXPECT_EQ(value("main", "pelix_open_app_window", {{"url", "https://app.pelix.ir/app/vum?ch=second"}}), nullptr);
  auto loaded = platform().wait_for_report("loaded-second", 90s);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(json::parse(*loaded)["href"], "https://app.pelix.ir/app/vum?ch=second");
  // The second instance answers jobs of its own; stop it through its own window.
  call("second", "pelix_window_ctl", {{"op", "close"}}, 5s);
}

}  // namespace
