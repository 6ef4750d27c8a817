/*
 * Checks how speech requests become runs of the spd-say program. The two plain conversions, rate
 * and text length, are tested directly; the commands are tested through a fixture that replaces
 * PATH with a private directory. A test that wants an engine installs a script there, sends JSON
 * arguments through call, and compares the answer and the command lines the script logged. The
 * speaking run ends in its own time, so tests that expect one poll the log instead of reading it
 * once.
 */
#include "src/main/speech.h"

#include <cerrno>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "src/main/command_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct RateCase {
  float rate;
  std::int32_t value;
};

// The finite cases follow (rate - 1) * 100, held within -90 to 100: 1.25 gives 25, 0.0 would give
// -100 and is held at -90, 3.0 would give 200 and is held at 100. NaN compares false with any
// bound, so it has its own expected answer, 0.
TEST(SpeechRateValue, MapsOntoTheEngineScale) {
  const RateCase cases[] = {
      {0.0f, -90},
      {0.1f, -90},
      {0.5f, -50},
      {1.0f, 0},
      {1.25f, 25},
      {2.0f, 100},
      {3.0f, 100},
      {std::numeric_limits<float>::infinity(), 100},
      {-std::numeric_limits<float>::infinity(), -90},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::speech_rate_value(c.rate), c.value) << c.rate;
}

// The limit counts characters, not bytes: the Persian letter takes two bytes in UTF-8, so 400 of
// them are 800 bytes. Blanks are not trimmed.
TEST(CutSpeechText, KeepsTheFirst400ScalarValues) {
  EXPECT_EQ(shell::cut_speech_text(std::string(401, 'a')), std::string(400, 'a'));
  EXPECT_EQ(shell::cut_speech_text(std::string(12, ' ')), std::string(12, ' '));
  std::string persian;
  for (int i = 0; i < 401; ++i) persian += "س";
  const std::string cut = shell::cut_speech_text(persian);
  EXPECT_EQ(cut.size(), 800u);
  EXPECT_EQ(shell::cut_speech_text("  hi  "), "  hi  ");
}

// A private PATH holding `which` and, when asked, a stand-in spd-say that records each run
// as one line of its arguments, each followed by a unit separator.
class SpeechEngine : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pelix-speech-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl.c_str();
    fs::create_symlink("/usr/bin/which", dir_ / "which");
    log_ = dir_ / "runs.log";
    // Copied into a string, since the setenv below may invalidate the text that getenv points to.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  void install_engine() {
    // The script needs nothing from PATH, as its interpreter is named in full. The unnamed stream
    // is flushed and closed at the end of its statement, before the file is made executable.
    const fs::path script = dir_ / "spd-say";
    // The whole line in one printf, which the shell writes out with one write(2).
    std::ofstream(script) << "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line$a\037\"; done\n"
                          << "printf '%s\\n' \"$line\" >> '" << log_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  void remove_engine() { fs::remove(dir_ / "spd-say"); }

  // The runs whose line is complete; a run still writing its line is not counted yet.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    // A log that does not exist yet reads as empty text, which gives no runs.
    std::ifstream file(log_);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    text.erase(text.rfind('\n') + 1);  // without a line feed (npos), nothing is complete
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      std::string arg;
      for (char c : line) {
        if (c == '\x1f') {
          // The separator ends an argument rather than dividing two, so an empty argument is kept:
          // "-l", an empty language and "--" come back as three entries.
          args.push_back(arg);
          arg.clear();
        } else {
          arg.push_back(c);
        }
      }
      out.push_back(args);
    }
    return out;
  }

  // The speaking run is not waited for by the command; wait for it here.
  std::vector<std::vector<std::string>> wait_runs(std::size_t count) const {
    // On timeout the caller gets whatever was logged so far, and its own check of the size reports
    // the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = runs();
      if (r.size() >= count) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return runs();
  }

  // Removing a log that does not exist is no error, so this also works before the first run.
  void clear_log() { fs::remove(log_); }

  fs::path dir_;
  fs::path log_;
  std::string old_path_;
};

// answered tells a rejection from a command that returned without answering. json holds JSON text,
// so a string answer carries its quotes.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string json;
};

// The resolver writes into a local by reference, so the command has to answer before it returns; a
// later answer would write to an object that is gone.
Answer call(void (*command)(webapp::Invocation&&), json args) {
  Answer a;
  webapp::Invocation inv;
  inv.command = "test";
  inv.args = std::move(args);
  inv.resolver = webapp::Resolver([&a](bool ok, std::string text) {
    a.answered = true;
    a.ok = ok;
    a.json = std::move(text);
  });
  command(std::move(inv));
  return a;
}

// The language is cut at "-" or "_", so "-x" leaves an empty one, which is still passed; a missing
// or null language drops "-l" altogether. The "--" keeps a text such as "-C now" from being read
// as an option.
TEST_F(SpeechEngine, SpeakingCommandLineForLanguages) {
  install_engine();
  struct Case {
    json args;
    std::vector<std::string> speaking;
  };
  const Case cases[] = {
      {{{"text", "salam"}, {"lang", "fa-IR"}}, {"-r", "0", "-l", "fa", "--", "salam"}},
      {{{"text", "ola"}, {"lang", "pt_BR"}}, {"-r", "0", "-l", "pt", "--", "ola"}},
      {{{"text", "hi"}, {"lang", "en"}}, {"-r", "0", "-l", "en", "--", "hi"}},
      {{{"text", "hi"}, {"lang", ""}}, {"-r", "0", "-l", "", "--", "hi"}},
      {{{"text", "hi"}, {"lang", "-x"}}, {"-r", "0", "-l", "", "--", "hi"}},
      {{{"text", "hi"}}, {"-r", "0", "--", "hi"}},
      {{{"text", "hi"}, {"lang", nullptr}, {"rate", nullptr}}, {"-r", "0", "--", "hi"}},
      {{{"text", "hi"}, {"rate", 0}}, {"-r", "-90", "--", "hi"}},
      {{{"text", "hi"}, {"rate", 3}}, {"-r", "100", "--", "hi"}},
      {{{"text", "hi"}, {"rate", 0.5}}, {"-r", "-50", "--", "hi"}},
      {{{"text", "-C now"}}, {"-r", "0", "--", "-C now"}},
      {{{"text", " padded "}}, {"-r", "0", "--", " padded "}},
      // An argument cannot hold a NUL; the rest of the text is spoken.
      {{{"text", std::string("\0-C", 3)}}, {"-r", "0", "--", "-C"}},
      {{{"text", std::string("sa\0lam\0", 7)}}, {"-r", "0", "--", "salam"}},
  };
  for (const auto& c : cases) {
    // Both lines of the previous case were complete when wait_runs returned, so none of them can
    // land in the new log.
    clear_log();
    const Answer a = call(shell::tts_speak, c.args);
    ASSERT_TRUE(a.answered);
    EXPECT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    // Two runs are expected for one request: the cancelling "-C" first, then the speaking run.
    const auto r = wait_runs(2);
    ASSERT_EQ(r.size(), 2u) << c.args.dump();
    EXPECT_EQ(r[0], std::vector<std::string>{"-C"});
    EXPECT_EQ(r[1], c.speaking) << c.args.dump();
  }
}

TEST_F(SpeechEngine, LongTextIsCutAndBlankTextStartsNothing) {
  install_engine();
  const Answer blank = call(shell::tts_speak, {{"text", "  \t "}});
  EXPECT_TRUE(blank.ok);
  // With the two NULs dropped only blanks remain, so this counts as blank text too.
  const Answer nuls = call(shell::tts_speak, {{"text", std::string(" \0\0 ", 4)}});
  EXPECT_TRUE(nuls.ok);
  EXPECT_EQ(nuls.json, "null");
  // There is no event to wait for when nothing should run; the pause gives an unwanted run time to
  // write its line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(runs().empty());

  const Answer long_text = call(shell::tts_speak, {{"text", std::string(401, 'b')}});
  EXPECT_TRUE(long_text.ok);
  const auto r = wait_runs(2);
  ASSERT_EQ(r.size(), 2u);
  // The text is the last argument of the speaking run.
  EXPECT_EQ(r[1].back(), std::string(400, 'b'));
}

TEST_F(SpeechEngine, ArgumentErrorsRunNothing) {
  install_engine();
  // In turn: no text, a text that is no string, a language that is no string, a rate that is no
  // number. Even the cancelling run must not happen for these.
  const json bad[] = {json::object(), {{"text", 5}}, {{"text", "x"}, {"lang", 1}}, {{"text", "x"}, {"rate", "fast"}}};
  for (const auto& args : bad) {
    const Answer a = call(shell::tts_speak, args);
    ASSERT_TRUE(a.answered);
    EXPECT_FALSE(a.ok) << args.dump();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(runs().empty());
}

TEST_F(SpeechEngine, NoEngine) {
  // The private PATH holds no engine here. Blank text is refused as well, although it is accepted
  // when an engine exists, so the engine is looked for before the text is judged.
  for (const json& args : {json{{"text", "hello"}}, json{{"text", "   "}}}) {
    const Answer a = call(shell::tts_speak, args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, "\"no tts backend\"");
  }
  const Answer stop = call(shell::tts_stop, json::object());
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.json, "null");
  EXPECT_FALSE(shell::find_speech_engine().has_value());
}

TEST_F(SpeechEngine, EngineThatCannotStartAnswersTheSystemText) {
  // Found on PATH and executable, but no program the system can start.
  const fs::path script = dir_ / "spd-say";
  // Without a "#!" line the system refuses the file with ENOEXEC. A start through execvp would
  // hand it to the shell instead, and this test would fail.
  std::ofstream(script) << "not a program\n";
  fs::permissions(script, fs::perms::owner_all);
  const Answer a = call(shell::tts_speak, {{"text", "hello"}});
  ASSERT_TRUE(a.answered);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, json(shell::os_error_text(ENOEXEC)).dump());
}

TEST_F(SpeechEngine, StopCancelsAndAvailabilityIsProbedOnce) {
  install_engine();
  EXPECT_EQ(shell::find_speech_engine(), std::optional<std::string>("spd-say"));
  const Answer stop = call(shell::tts_stop, json::object());
  EXPECT_EQ(stop.json, "null");
  // Read without waiting: the cancelling run must be over by the time tts_stop has answered.
  EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{{"-C"}}));

  const Answer first = call(shell::tts_available, json::object());
  EXPECT_EQ(first.json, "true");
  // The availability answer outlives the engine, while speaking looks for the engine again and is
  // refused.
  remove_engine();
  const Answer later = call(shell::tts_available, json::object());
  EXPECT_EQ(later.json, "true");
  const Answer speak = call(shell::tts_speak, {{"text", "hello"}});
  EXPECT_EQ(speak.json, "\"no tts backend\"");
}

}  // namespace
