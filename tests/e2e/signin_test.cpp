// The shared sign-in end to end: the real pelix-vum binary in the sandbox, the real
// gnome-keyring on its private bus, the fake platform over HTTPS on the app host, and a test
// panel page that runs the commands the test queues for it and posts the outcomes back.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared-signin/src/directory.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/url/session_url.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "tests/e2e/harness.h"
#include "tests/fake-platform/fake_platform.h"
#include "tests/support/expected.h"

using test_support::succeeded;

// The tests start the shell as a child process, steer its page through replies scripted on the
// fake platform, and compare what comes back with the state left outside the shell. That state is
// the child's error output, the record in the keyring, the sign-out marker in the sign-in
// directory and the platform's request log. A command travels as a one-time reply on the page's
// polling address and its outcome returns as a report under the job's id. Output and reports
// arrive asynchronously, so a test waits for a line or a page load before it counts lines or reads
// state. The fixture clears the keyring, directories and website data before each test, and
// afterwards searches the shells' output for secrets.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The address the main window shows when the shell is started without one. Tests compare it as a
// whole string, so the order and values of the query count. It already has a query, which is why
// tests append further parameters with an ampersand.
const std::string kAppUrl = "https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11";
// Directory name under the XDG data and cache homes that SetUp deletes, so that cookies of an
// earlier test do not sign the page in.
const std::string kDataId = "ir.pelix.desktop.vum";

// A file that cannot be opened reads as an empty string, so callers can poll the path without
// first checking that it exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls every 25 ms and returns at the first success, without calling pred again. That matters for
// predicates with side effects, such as the one that reaps a child.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(25ms);
  }
  // One last try after the deadline: a condition that came true during the final sleep still
  // counts, and pred runs at least once even with a limit of zero.
  return pred();
}

// Counts matches that do not overlap, as the search resumes behind each match: "aa" is found once
// in "aaa". The part must not be empty, because the search advances by its length.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Environment changes for a child: a value sets, none unsets.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// One run of the real binary, its standard output and error going to files, so that both
// are complete the moment it has ended.
struct Process {
  // Stays -1 when the spawn failed. stop() tests for this, since kill() with -1 would signal every
  // process the user may signal.
  pid_t pid = -1;
  fs::path out;
  fs::path err;
  // Empty until the child has been reaped. Once it is set, the pid must not be waited for or
  // signalled again, because the system may give the number to another process.
  std::optional<int> code;

  [[nodiscard]] std::string out_text() const { return read_file(out); }
  [[nodiscard]] std::string err_text() const { return read_file(err); }
  // Drops whatever else the shell or its libraries print and keeps the order of the rest, so that
  // a test can compare the complete sign-in log as one string.
  [[nodiscard]] std::string signin_lines() const {
    std::istringstream in(err_text());
    std::string lines;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("[pelix-signin] ")) lines += line + "\n";
    return lines;
  }
  // Counts from the start of the file, not from the moment of the call. A line that has appeared
  // before needs a higher times: the second sign-out of a test waits with 2, as 1 would be met by
  // the first.
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit, std::size_t times = 1) const {
    return eventually([&] { return count_of(err_text(), text) >= times; }, limit);
  }
  // Can be called repeatedly: after the child was reaped it returns the stored code. On a timeout
  // it returns nothing and leaves the child running.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    if (code) return code;
    const bool ended = eventually(
        [&] {
          int status = 0;
          // WNOHANG makes waitpid return 0 while the child is still running, which lets the
          // polling loop apply a time limit that waitpid itself does not have.
          if (::waitpid(pid, &status, WNOHANG) != pid) return false;
          // A normal exit keeps its code, and death by a signal becomes 128 plus its number, as in
          // a POSIX shell: exit 2 gives 2, SIGTERM (15) gives 143.
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return ended ? code : std::nullopt;
  }
  // This also reaps a child that has ended and stores its code, so a later wait() or stop() finds
  // the code instead of waiting for a pid that is gone.
  [[nodiscard]] bool running() {
    if (code) return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }
  // Asks with SIGTERM first and gives the shell 10 s to end by itself before SIGKILL. The second
  // wait reaps the killed child so that no zombie stays behind.
  void stop() {
    // Nothing to do for a child that was not spawned or has already been reaped; signalling its
    // old pid could hit an unrelated process.
    if (pid <= 0 || code) return;
    ::kill(pid, SIGTERM);
    if (!wait(10s)) {
      ::kill(pid, SIGKILL);
      (void)wait(10s);
    }
  }
};

// Starts the shell without waiting for it. The child gets a changed copy of this process's
// environment, so the changes of one launch do not leak into the next. A failed spawn is reported
// through a pid of -1, not by a null pointer.
std::unique_ptr<Process> launch(const std::vector<std::string>& args, const EnvChanges& changes,
                                const fs::path& logs, const std::string& name) {
  auto p = std::make_unique<Process>();
  // The name has to be unique within the log directory: both files are opened with O_TRUNC, so a
  // second run of the same name would wipe the output of the first.
  p->out = logs / (name + ".out");
  p->err = logs / (name + ".err");
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Splitting at the first equals sign keeps values that contain one whole:
    // DBUS_SESSION_BUS_ADDRESS=unix:path=/x yields the value unix:path=/x.
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& [key, value] : changes) {
    // An empty string sets the variable to nothing, which a program can tell from an unset one;
    // removing it, as for DISPLAY, takes std::nullopt.
    if (value) env[key] = *value;
    else env.erase(key);
  }
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into the strings of env_text, so that vector must be complete before this
  // loop and must outlive the spawn. The same holds for argv_text below.
  for (auto& text : env_text) envp.push_back(text.data());
  // posix_spawn finds the end of both arrays by a null pointer.
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{e2e::shell_path()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirections are carried out in the child, so the test's own output stays where it was.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, p->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, p->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = ::posix_spawn(&p->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number and leaves the pid unspecified on failure, so it is put
  // back to the value that stop() recognises.
  if (rc != 0) p->pid = -1;
  return p;
}

// A keyring that cannot be read counts as having no record, so false alone does not tell the two
// apart.
bool has_record() {
  auto loaded = shared_signin::load_shared_record(signin::vault_target());
  return loaded && loaded->has_value();
}

// Reads the keyring anew on each call and returns a copy. A copy taken early in a test can
// therefore be compared with a later one to show that the shell left the record alone.
std::optional<shared_signin::SharedRecord> record() {
  auto loaded = shared_signin::load_shared_record(signin::vault_target());
  if (!loaded) return std::nullopt;
  return *loaded;
}

// Writes from the test process, not through the shell, usually before a shell starts so that it
// finds a session to hand over. The ASSERTs end just this helper: the failure is recorded, but the
// calling test goes on.
void store_record(const std::string& user, const std::string& refresh) {
  auto r = shared_signin::SharedRecord::create(user, refresh);
  ASSERT_TRUE(r);
  ASSERT_TRUE(succeeded(shared_signin::vault_store(signin::vault_target(), r->to_json())));
}

class SigninE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come first: the steps below delete the keyring record, the sign-in directory and
    // the website data, which outside the sandbox would be those of the person running the tests.
    ASSERT_TRUE(e2e::in_sandbox()) << "end-to-end tests run inside tests/sandbox";
    fake_platform::Options options = e2e::default_platform_options();
    options.pages_dir = e2e::pages_dir() + "/signin";
    auto started = e2e::start_platform(options);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);

    // A record left by an earlier test would make the next shell start with a hand-off instead of
    // its own sign-in.
    ASSERT_TRUE(succeeded(shared_signin::vault_delete(signin::vault_target())));
    dir = shared_signin::signin_dir();
    std::error_code ignored;
    // Takes the sign-out marker and a leftover lock file along. The error is ignored because the
    // directory may not exist yet.
    fs::remove_all(dir, ignored);
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (data) fs::remove_all(fs::path(data) / kDataId, ignored);
    if (cache) fs::remove_all(fs::path(cache) / kDataId, ignored);
    // The process id and the test name keep the logs of separate runs and tests apart. TearDown
    // leaves the directory in place, so the output can still be read after a failure.
    logs = fs::temp_directory_path() / ("signin-e2e-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(logs);
  }

  void TearDown() override {
    // The order matters: a process is stopped before its output is read, so that the last lines
    // are included, and the check runs while the server and the record still exist, because
    // secrets() collects its values from both.
    for (auto& p : processes) {
      p->stop();
      // No secret ever reaches a line the shell writes.
      expect_no_secrets(p->err_text() + p->out_text());
    }
    // The server is null when SetUp failed before starting it, and GoogleTest runs TearDown even
    // then.
    if (server) server->stop();
    (void)shared_signin::vault_delete(signin::vault_target());
  }

  Process& shell(const std::vector<std::string>& args = {}, const EnvChanges& env = {}) {
    // The position in the list names the log files: shell-0, shell-1 and so on. Processes stay in
    // the list after they end, so no name is used twice in a test.
    processes.push_back(launch(args, env, logs, "shell-" + std::to_string(processes.size())));
    EXPECT_GT(processes.back()->pid, 0);
    // The reference stays valid when further shells are added, since the vector holds pointers and
    // the Process objects themselves do not move.
    return *processes.back();
  }

  // A command-line run, waited for.
  Process& cli(const std::vector<std::string>& args, const EnvChanges& env = {}) {
    // When the 30 s run out the code stays empty, so a later comparison with an expected exit code
    // fails as well.
    Process& p = shell(args, env);
    EXPECT_TRUE(p.wait(30s)) << "the command line did not end";
    return p;
  }

  // Waits for the next load of the test panel on a channel: {href, cookie}.
  json loaded(const std::string& channel = "main", std::chrono::milliseconds limit = 60s) {
    auto report = server->wait_for_report("loaded-" + channel, limit);
    // A timeout becomes an ordinary object without href, so a test that compares the address sees
    // an empty string and fails there, with no exception thrown.
    if (!report) return json{{"timeout", true}};
    return json::parse(*report);
  }

  // Queues one command for the page of a channel; gives the job's id.
  std::string queue(const std::string& channel, const std::string& command, json args = json::object()) {
    // The number rises through the whole test, so the report of an earlier job cannot be taken for
    // the answer to a later one.
    const std::string id = "job-" + std::to_string(++jobs);
    // The page keeps asking this address for work. With a reply that repeats, it would run the
    // same command again at the next poll.
    server->script("/e2e/next/" + channel,
                   fake_platform::json_reply(200, {{"id", id}, {"cmd", command}, {"args", std::move(args)}}),
                   fake_platform::Repeat::Once);
    return id;
  }

  // Runs one command in the page of a channel; {ok, value} or {ok: false, error}.
  json call(const std::string& channel, const std::string& command, json args = json::object(),
            std::chrono::milliseconds limit = 60s) {
    // Queues the command and blocks until the page has posted the outcome. It does not suit
    // commands that reload the page, whose answer may not come; for those, use queue() and
    // expect_value_if_posted().
    auto report = server->wait_for_report(queue(channel, command, std::move(args)), limit);
    if (!report) return json{{"timeout", command}};
    return json::parse(*report);
  }

  // For a command after which the window is cleared and reloaded: the page may be replaced
  // before it posts the answer. An answer that did arrive must be `value`.
  void expect_value_if_posted(const std::string& id, const json& value) {
    // Looks at what has arrived so far without waiting, and passes when there is nothing. Call it
    // late in the test, when an answer has had time to come in.
    for (const std::string& report : server->reports(id)) {
      const json outcome = json::parse(report);
      EXPECT_EQ(outcome.value("ok", false), true) << outcome.dump();
      EXPECT_EQ(outcome.value("value", json()), value) << outcome.dump();
    }
  }

  // A lock file of another process; written anew each time, so that it never grows stale
  // (20 s) while a test holds it.
  void hold_lock() {
    // SetUp removed the directory, and a shell may not have created it yet.
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next command can look at it.
    std::ofstream(dir / "device.lock", std::ios::trunc) << "4242\n";
  }
  // Harmless when no lock is held, so tests can call it before each case and at their end.
  void release_lock() {
    std::error_code ignored;
    fs::remove(dir / "device.lock", ignored);
  }

  // Makes the platform set two cookies in a channel's page through a reply of its own, one
  // of them out of the page's reach; gives document.cookie afterwards.
  std::string platform_cookies(const std::string& channel) {
    fake_platform::Reply reply = fake_platform::json_reply(200, json::object());
    // The page's script sees the first cookie, while HttpOnly hides the second from
    // document.cookie. Only a request header can show whether the second was cleared too, which
    // load_cookie_header() is for.
    reply.headers = {{"Set-Cookie", "probe=" + channel + "; Path=/; Secure"},
                     {"Set-Cookie", "hidden=" + channel + "; Path=/; Secure; HttpOnly"}};
    server->script("/e2e/cookie/" + channel, reply);
    // The page fetches the address itself, so the cookies land in the store of that window's
    // website data. Callers compare the result with the whole string, such as probe=main, so a
    // leftover visible cookie also fails the test.
    const json outcome = call(channel, "__fetch", {{"url", "/e2e/cookie/" + channel}});
    EXPECT_EQ(outcome.value("ok", false), true) << outcome.dump();
    return outcome.value("value", "");
  }

  // The Cookie header of the newest load of a channel's page.
  std::optional<std::string> load_cookie_header(const std::string& channel) const {
    std::optional<std::string> header;
    // A load without a ch parameter belongs to main. Each match overwrites the one before, so the
    // last logged load wins. The result is empty when no load was logged, which differs from an
    // empty header, meaning a load that sent no cookies.
    for (const auto& r : server->requests("/app/vum"))
      if (r.method == "GET" && (r.param("ch").empty() ? "main" : r.param("ch")) == channel) header = r.header("Cookie");
    return header;
  }

  // Every token and ticket the fake platform saw or the keyring holds.
  std::set<std::string> secrets() const {
    // Starts with the values a test names itself, since a token that the shell turned down or did
    // not send may not appear in the request log.
    std::set<std::string> out(extra_secrets.begin(), extra_secrets.end());
    for (const auto& r : server->requests()) {
      const json body = r.json();
      if (body.is_object())
        for (const char* key : {"refreshToken", "ticket"})
          if (body.contains(key) && body[key].is_string()) out.insert(body[key].get<std::string>());
      const std::string auth = r.header("Authorization");
      // The prefix "Bearer " is seven characters long; a header with nothing behind it adds no
      // secret.
      if (auth.starts_with("Bearer ") && auth.size() > 7) out.insert(auth.substr(7));
      if (const std::string t = r.param("ticket"); !t.empty()) out.insert(t);
    }
    // The refresh token in the record may have been renewed during the test and so be in no
    // request yet.
    if (auto rec = record()) out.insert(rec->refresh_token);
    // An empty string is found in any text and must not count as a secret.
    out.erase("");
    return out;
  }
  void expect_no_secrets(const std::string& text) const {
    for (const std::string& secret : secrets()) {
      // Very short values could turn up in ordinary output by chance and fail the test without a
      // leak.
      if (secret.size() < 6) continue;
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in the shell's output";
    }
  }

  // Lives for one test. The scripts, reports and request log that the helpers use belong to it, so
  // nothing carries over to the next test.
  std::unique_ptr<fake_platform::Server> server;
  std::vector<std::unique_ptr<Process>> processes;
  // Secrets that secrets() cannot find by itself. Tests either assign the whole list or append to
  // it; an assignment drops what was there.
  std::vector<std::string> extra_secrets;
  fs::path dir;
  fs::path logs;
  int jobs = 0;
};

// The defaults make a timeout fail: {timeout: command} has no ok member, which reads as false
// here, so a missing answer cannot pass for a success.
void expect_value(const json& outcome, const json& value) {
  EXPECT_EQ(outcome.value("ok", false), true) << outcome.dump();
  EXPECT_EQ(outcome.value("value", json()), value) << outcome.dump();
}

// Here the missing ok member reads as true, the opposite of expect_value(), so that a timeout does
// not pass for an expected error either.
void expect_error(const json& outcome, const std::string& word) {
  EXPECT_EQ(outcome.value("ok", true), false) << outcome.dump();
  EXPECT_EQ(outcome.value("error", json()), json(word)) << outcome.dump();
}

// ---------------------------------------------------------------- the commands

TEST_F(SigninE2E, CommandWordsInTheMainWindow) {
  Process& p = shell();
  ASSERT_EQ(loaded().value("href", ""), kAppUrl);
  // The start line must be in the file before the cases begin, because they count the sign-in
  // lines and would otherwise see this one as an extra.
  ASSERT_TRUE(p.wait_for_err("[pelix-signin] start: own sign-in (no-record)\n", 10s)) << p.err_text();

  expect_value(call("main", "pelix_signin_state"), {{"signed_in", false}});

  const auto good = server->issue_session("user-1");
  const auto bad_user = server->issue_session("bad.user");
  extra_secrets = {good.token, good.refresh_token, bad_user.token, bad_user.refresh_token, "mint-token-unknown-1"};

  // One command and everything it should leave behind: the answer to the page, one log line and
  // the state of the keyring. The cases share a single shell and a single keyring.
  struct Case {
    const char* name;
    std::function<void()> before;
    std::string command;
    json args;
    std::optional<json> value;  // none: an error
    std::string word;
    std::string line;  // the task's line; empty: none
    bool record_after;
  };
  // A reply with status 200 and this ticket is expected to end in bad-reply, so the status alone
  // does not make a mint succeed.
  const std::string short_ticket = R"({"ticket":"tk-short"})";
  // The order is part of the test. The first cases fail with an empty keyring and must leave it
  // empty; "mint written" creates the record, and the failures after it must keep it. The lock
  // taken in "mint busy" lasts until "mint written" releases it, while the later busy cases each
  // write it afresh.
  const std::vector<Case> cases = {
      {"mint refused", [&] { server->script("/api/sso/ticket", fake_platform::json_reply(401, json::object()), fake_platform::Repeat::Once); },
       "pelix_signin_mint", {{"access", "mint-token-unknown-1"}}, std::nullopt, "refused", "mint: refused", false},
      {"mint unavailable", [&] { server->script("/api/sso/ticket", fake_platform::json_reply(500, json::object()), fake_platform::Repeat::Once); },
       "pelix_signin_mint", {{"access", good.token}}, std::nullopt, "unavailable", "mint: unavailable", false},
      {"mint bad reply", [&] { server->script("/api/sso/ticket", fake_platform::json_reply(200, json::parse(short_ticket)), fake_platform::Repeat::Once); },
       "pelix_signin_mint", {{"access", good.token}}, std::nullopt, "bad-reply", "mint: bad-reply", false},
      {"mint no vault for a user id that breaks the rules", [] {},
       "pelix_signin_mint", {{"access", bad_user.token}}, std::nullopt, "no-vault", "mint: no-vault", false},
      {"mint bad token", [] {}, "pelix_signin_mint", {{"access", "  \t "}}, std::nullopt, "bad-token", "mint: bad-token", false},
      {"mint busy", [&] { hold_lock(); }, "pelix_signin_mint", {{"access", good.token}}, std::nullopt, "busy", "mint: busy", false},
      {"mint written", [&] { release_lock(); }, "pelix_signin_mint", {{"access", good.token}}, json(true), "",
       "mint: shared record written", true},
      {"share bad ticket", [] {}, "pelix_signin_share", {{"ticket", " "}}, std::nullopt, "bad-ticket", "adopt: bad-ticket", true},
      {"share refused for an unknown ticket", [] {}, "pelix_signin_share", {{"ticket", "tk-never-issued-0000"}}, std::nullopt,
       "refused", "adopt: refused", true},
      {"share busy", [&] { hold_lock(); }, "pelix_signin_share", {{"ticket", "tk-never-issued-0001"}}, std::nullopt, "busy",
       "adopt: busy", true},
      {"forget busy", [&] { hold_lock(); }, "pelix_signin_forget", json::object(), std::nullopt, "busy", "forget: busy", true},
      {"forget_here busy", [&] { hold_lock(); }, "pelix_signin_forget_here", json::object(), std::nullopt, "busy", "forget: busy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    // Taken after the case is prepared and before the command runs, so that the difference belongs
    // to this command.
    const std::size_t lines_before = count_of(p.err_text(), "[pelix-signin] ");
    const json outcome = call("main", c.command, c.args);
    if (c.value) {
      expect_value(outcome, *c.value);
    } else {
      expect_error(outcome, c.word);
    }
    // The answer and the log line take different ways, so the page may have its answer before the
    // line is in the file. Hence the wait, and then the count, which would reveal a second line.
    EXPECT_TRUE(p.wait_for_err("[pelix-signin] " + c.line + "\n", 5s)) << p.signin_lines();
    EXPECT_EQ(count_of(p.err_text(), "[pelix-signin] "), lines_before + 1) << p.signin_lines();
    EXPECT_EQ(has_record(), c.record_after);
  }
  // The last cases left the lock held, and the share below would end in busy.
  release_lock();

  const auto rec = record();
  ASSERT_TRUE(rec);
  // The failed share and forget commands since the mint have not replaced the user.
  EXPECT_EQ(rec->user_id, "user-1");
  expect_value(call("main", "pelix_signin_state"), {{"signed_in", true}});

  // A ticket the platform gave the page becomes the shared record of its user.
  const std::string ticket = server->issue_ticket("user-2");
  extra_secrets.push_back(ticket);
  expect_value(call("main", "pelix_signin_share", {{"ticket", ticket}}), true);
  EXPECT_TRUE(p.wait_for_err("[pelix-signin] adopt: shared record written\n", 5s));
  ASSERT_TRUE(record());
  // The share replaced the record of user-1; there is one shared record, not one per user.
  EXPECT_EQ(record()->user_id, "user-2");

  // A missing or mistyped argument is the layer's own refusal, and no task runs.
  const std::size_t lines_before = count_of(p.err_text(), "[pelix-signin] ");
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"pelix_signin_mint", json::object()}, {"pelix_signin_mint", {{"access", 5}}},
           {"pelix_signin_share", json::object()}, {"pelix_signin_share", {{"ticket", nullptr}}}}) {
    const json outcome = call("main", command, args);
    EXPECT_EQ(outcome.value("ok", true), false) << outcome.dump();
    // The word "no" is the command's own refusal of a caller. A different error shows that the
    // call did not get as far as that check.
    EXPECT_NE(outcome.value("error", json()), json("no"));
  }
  EXPECT_EQ(count_of(p.err_text(), "[pelix-signin] "), lines_before);

  // Forget: the record goes, and this shell's own watcher clears and reloads the window.
  const std::string removed = queue("main", "pelix_signin_forget");
  // The command was queued without waiting for its answer, because the reload that follows may
  // replace the page first. The log line is the dependable sign that it ran.
  EXPECT_TRUE(p.wait_for_err("[pelix-signin] forget: record removed\n", 20s));
  EXPECT_FALSE(has_record());
  EXPECT_EQ(loaded("main", 20s).value("href", ""), kAppUrl);
  EXPECT_TRUE(p.wait_for_err("signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n", 5s));
  expect_value_if_posted(removed, true);
  const std::string none = queue("main", "pelix_signin_forget");
  EXPECT_TRUE(p.wait_for_err("[pelix-signin] forget: no record\n", 20s));
  // The marker advanced without a record as well: the watcher acts again.
  EXPECT_EQ(loaded("main", 20s).value("href", ""), kAppUrl);
  // The file still holds the line of the first sign-out, so the watcher's second action shows only
  // in a count of two.
  EXPECT_TRUE(p.wait_for_err("signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n", 5s, 2));
  // The answer tells whether a record was removed: true for the first forget, false for this one,
  // though both reload the window.
  expect_value_if_posted(none, false);
  expect_value(call("main", "pelix_signin_state"), {{"signed_in", false}});
}

TEST_F(SigninE2E, ForgetHereClearsAndReloadsAtOnceAndItsWatcherStaysQuiet) {
  const auto session = server->issue_session("user-3");
  // Stored before the shell starts, as the hand-off is decided at start-up.
  store_record("user-3", session.refresh_token);
  // The start-up hand-off signs the page in: the platform sets its session cookie.
  Process& p = shell();
  const json first = loaded();
  EXPECT_EQ(first.value("href", ""), kAppUrl);
  EXPECT_NE(first.value("cookie", "").find("pelix_session=user-3"), std::string::npos) << first.dump();
  ASSERT_TRUE(p.wait_for_err("[pelix-signin] start: shared session \xE2\x86\x92 ticket hand-off\n", 10s));
  // Adds a cookie that the page set itself to the one from the platform, so that the clearing
  // below is checked for both kinds.
  expect_value(call("main", "__set_cookie", {{"cookie", "probe=1; Secure; Path=/"}}), "pelix_session=user-3; probe=1");

  const std::size_t watcher_before = count_of(p.err_text(), "signed out elsewhere");
  const std::string id = queue("main", "pelix_signin_forget_here");
  const json again = loaded("main", 20s);
  EXPECT_EQ(again.value("href", ""), kAppUrl);
  // The default "x" keeps a timeout from passing: without it, a missing cookie member would look
  // the same as a cleared cookie string.
  EXPECT_EQ(again.value("cookie", "x"), "") << again.dump();
  // Both lines are searched as one string, which also requires that they follow each other
  // directly and in this order.
  EXPECT_TRUE(p.wait_for_err("[pelix-signin] forget: record removed\n[pelix-signin] forget: this app clears its cookies now\n", 5s))
      << p.signin_lines();
  EXPECT_FALSE(has_record());
  // The sign-out is still recorded for the other shells, although this window clears itself.
  EXPECT_GT(shared_signin::read_signed_out_at(dir), 0);
  // Well past two watch periods: this sign-out is known, the watcher does not act on it.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(count_of(p.err_text(), "signed out elsewhere"), watcher_before) << p.signin_lines();
  EXPECT_TRUE(p.running());
  expect_value_if_posted(id, true);
}

TEST_F(SigninE2E, SharedSigninSwitchedOff) {
  const auto session = server->issue_session("user-4");
  store_record("user-4", session.refresh_token);
  // Read before the shell starts, as the comparison at the end must show that nothing the
  // switched-off shell did moved the marker.
  const std::int64_t marker_before = shared_signin::read_signed_out_at(dir);
  // The spaces around the 0 are deliberate: the value must be recognised as off all the same.
  Process& p = shell({}, {{"PELIX_SHARED_SIGNIN", " 0 "}});
  EXPECT_EQ(loaded().value("href", ""), kAppUrl);

  // The keyring does hold a valid record here. Signed out is the answer because the feature is
  // off, not because there is nothing to find.
  expect_value(call("main", "pelix_signin_state"), {{"signed_in", false}});
  // Switched off, the commands answer false and not an error, even with a token and a ticket that
  // the platform would accept.
  expect_value(call("main", "pelix_signin_mint", {{"access", session.token}}), false);
  expect_value(call("main", "pelix_signin_share", {{"ticket", server->issue_ticket("user-4")}}), false);
  expect_value(call("main", "pelix_signin_forget"), false);
  EXPECT_TRUE(has_record());
  // The sum over the four addresses is zero only if none was called. The session and ticket issued
  // above come straight from the server object and are not requests.
  EXPECT_EQ(server->count("/api/sso/ticket") + server->count("/api/sso/client-session") +
                server->count("/api/auth/refresh") + server->count("/api/auth/logout"),
            0u);

  // forget_here still clears and reloads the window.
  EXPECT_EQ(platform_cookies("main"), "probe=main");
  const std::string here = queue("main", "pelix_signin_forget_here");
  const json reloaded = loaded("main", 20s);
  EXPECT_EQ(reloaded.value("href", ""), kAppUrl);
  EXPECT_EQ(reloaded.value("cookie", "x"), "") << reloaded.dump();
  // Covers the HttpOnly cookie, which the page's own report cannot show.
  EXPECT_EQ(load_cookie_header("main"), "");
  EXPECT_TRUE(p.wait_for_err("[pelix-signin] forget: this app clears its cookies now\n", 5s));
  // False, as no record was removed; the next line confirms that it is still there.
  expect_value_if_posted(here, false);
  EXPECT_TRUE(has_record());
  EXPECT_EQ(shared_signin::read_signed_out_at(dir), marker_before);

  // No watcher: a sign-out from the command line leaves this window alone.
  Process& out = cli({"--pelix-signout"});
  // This run does not inherit the switch, since environment changes apply to one launch, so it
  // carries out a real sign-out that a watcher would notice.
  EXPECT_EQ(out.code, 0);
  std::this_thread::sleep_for(4s);
  // Compares the complete sign-in log, so any further line, from a watcher or a command, fails the
  // test.
  EXPECT_EQ(p.signin_lines(), "[pelix-signin] start: off\n[pelix-signin] forget: this app clears its cookies now\n");
  // The two loads so far, at the start and after forget_here, were awaited above; a third would
  // mean that the window was reloaded by the sign-out.
  EXPECT_FALSE(server->wait_for_report("loaded-main", 100ms));
}

TEST_F(SigninE2E, CallersOtherThanTheMainWindowOnTheAppHostGetNo) {
  const auto session = server->issue_session("user-5");
  store_record("user-5", session.refresh_token);
  Process& p = shell();
  EXPECT_EQ(loaded().value("href", ""), kAppUrl);
  // Read after the page has loaded, when the start-up hand-off has already renewed the refresh
  // token. An earlier copy would differ from the final one for that reason alone.
  const auto rec = record();
  ASSERT_TRUE(rec);
  extra_secrets = {session.token};
  const std::string signin_before = p.signin_lines();
  const std::int64_t marker_before = shared_signin::read_signed_out_at(dir);

  // The token and the ticket are real, so a refusal can only be due to the caller and not to the
  // argument.
  const std::vector<std::pair<std::string, json>> commands = {
      {"pelix_signin_state", json::object()},
      {"pelix_signin_mint", {{"access", session.token}}},
      {"pelix_signin_share", {{"ticket", server->issue_ticket("user-5")}}},
      {"pelix_signin_forget", json::object()},
      {"pelix_signin_forget_here", json::object()},
  };

  // Secondary windows the capability admits, on the app host.
  for (const auto& [label, channel] : std::vector<std::pair<std::string, std::string>>{
           {"pelix-battle-1", "battle"}, {"private-1", "private"}}) {
    // The window label and the page's channel are separate things: the shell judges the caller by
    // its label, while ch just tells the test which page is reporting.
    expect_value(call("main", "pelix_open_window", {{"url", kAppUrl + "&ch=" + channel}, {"label", label}}), nullptr);
    // Without a loaded page nobody would fetch the commands, and every call below would run into
    // its 60 s limit.
    ASSERT_FALSE(loaded(channel).contains("timeout")) << label;
    for (const auto& [command, args] : commands) {
      SCOPED_TRACE(label + " " + command);
      expect_error(call(channel, command, args), "no");
    }
  }

  // A secondary window with the default label: the layer refuses it before any command.
  expect_value(call("main", "pelix_open_window", {{"url", kAppUrl + "&ch=game"}}), nullptr);
  ASSERT_FALSE(loaded("game").contains("timeout"));
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE("pelix-game " + command);
    const json outcome = call("game", command, args);
    EXPECT_EQ(outcome.value("ok", true), false) << outcome.dump();
    // The capability does not admit the default label: the layer refuses before the command.
    EXPECT_NE(outcome.value("error", "").find("not allowed"), std::string::npos) << outcome.dump();
  }

  // The main window itself on a page of another host of the platform.
  expect_value(call("main", "__goto", {{"url", "https://play.pelix.ir/app/vum?ch=elsewhere"}}), nullptr);
  // The window label is the right one here and only the host differs, so this part tests the host
  // check by itself.
  ASSERT_EQ(loaded("elsewhere").value("href", ""), "https://play.pelix.ir/app/vum?ch=elsewhere");
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE("main on play " + command);
    expect_error(call("elsewhere", command, args), "no");
  }

  // Nothing was read, stored, signed out or logged.
  EXPECT_EQ(p.signin_lines(), signin_before);
  const auto after = record();
  ASSERT_TRUE(after);
  // An equal token shows that no caller caused a refresh, which would have replaced it.
  EXPECT_EQ(after->refresh_token, rec->refresh_token);
  EXPECT_EQ(shared_signin::read_signed_out_at(dir), marker_before);
  EXPECT_EQ(server->count("/api/sso/ticket") + server->count("/api/sso/client-session") + server->count("/api/auth/logout"), 1u)
      << "only the start-up hand-off's ticket";
}

// ---------------------------------------------------------------- start-up hand-off

TEST_F(SigninE2E, StartUpHandsTheStoredSessionToThePage) {
  const auto session = server->issue_session("user-6");
  store_record("user-6", session.refresh_token);
  // The escaped space, the slash and the second parameter are there to show that the address
  // survives being packed into another address's query and unpacked again.
  const std::string start = "https://app.pelix.ir/app/vum?ch=main&x=a%20b&y=/slash";
  Process& p = shell({start});
  const json page = loaded();
  EXPECT_EQ(page.value("href", ""), start);
  EXPECT_NE(page.value("cookie", "").find("pelix_session=user-6"), std::string::npos) << page.dump();
  EXPECT_TRUE(p.wait_for_err("[pelix-signin] start: shared session \xE2\x86\x92 ticket hand-off\n", 5s));

  const auto handoff = server->requests("/api/sso/session");
  ASSERT_EQ(handoff.size(), 1u);
  // The parameter is decoded once and still contains %20, so the percent sign itself must have
  // been encoded on the way. Otherwise a plain space would stand here.
  EXPECT_EQ(handoff[0].param("next"), "/app/vum?ch=main&x=a%20b&y=/slash");
  // Both searches must stop at the same position, so the first next= is followed by exactly this
  // encoding. With another encoding the first search finds nothing while the second still finds
  // the parameter.
  EXPECT_EQ(handoff[0].query.find("next=" + shared_signin::percent_encode("/app/vum?ch=main&x=a%20b&y=/slash")),
            handoff[0].query.find("next="));
  EXPECT_TRUE(handoff[0].param("ticket").starts_with("tk-"));
  const auto refreshed = server->requests("/api/auth/refresh");
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0].json().value("refreshToken", ""), session.refresh_token);
  const auto rec = record();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->user_id, "user-6");
  // The refresh exchanges the stored token for a new one, and the record must hold the new one for
  // the next start.
  EXPECT_NE(rec->refresh_token, session.refresh_token);
  // The prelude carries the start address, not the hand-off address.
  EXPECT_EQ(page.value("panel", ""), start);

  // A sign-out elsewhere sends the window back to the start address, never to the hand-off
  // address with its spent ticket, and the platform's session cookie is gone.
  EXPECT_EQ(cli({"--pelix-signout"}).code, 0);
  const json wall = loaded("main", 20s);
  EXPECT_EQ(wall.value("href", ""), start);
  EXPECT_EQ(wall.value("cookie", "x"), "") << wall.dump();
  EXPECT_EQ(load_cookie_header("main"), "");
  // Still the one hand-off from the start-up: the reload after the sign-out did not go through it
  // again.
  EXPECT_EQ(server->count("/api/sso/session"), 1u);
  EXPECT_TRUE(p.wait_for_err("[pelix-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n", 5s))
      << p.signin_lines();
}

// Runs through the reasons for which a start falls back to the page's own sign-in. A refusal by
// the platform (401, 403) removes the record, while an outage, a timeout or a held lock keeps it
// for a later start.
TEST_F(SigninE2E, StartUpOwnSigninReasons) {
  struct Case {
    const char* name;
    std::function<void(fake_platform::Server&)> before;
    bool with_record;
    std::string word;
    bool record_after;
    // Whether the stored refresh token has changed; looked at only when a record remains.
    bool renewed;
  };
  const std::vector<Case> cases = {
      {"no record", [](fake_platform::Server&) {}, false, "no-record", false, false},
      {"refresh refused", [](fake_platform::Server& s) { s.script("/api/auth/refresh", fake_platform::json_reply(401, json::object())); },
       true, "refused", false, false},
      {"ticket refused", [](fake_platform::Server& s) { s.script("/api/sso/ticket", fake_platform::json_reply(403, json::object())); },
       true, "refused", false, false},
      {"refresh unavailable", [](fake_platform::Server& s) { s.script("/api/auth/refresh", fake_platform::json_reply(503, json::object())); },
       true, "offline", true, false},
      {"ticket times out", [](fake_platform::Server& s) {
         // The reply itself is valid and comes after 10 s, by which time the shell should have
         // given up. The refresh before it has succeeded, so this case expects the record to be
         // kept with a renewed token.
         auto slow = fake_platform::json_reply(200, {{"ticket", "tk-late-0123456789abcdef"}});
         slow.delay = 10s;
         s.script("/api/sso/ticket", slow);
       },
       true, "offline", true, true},
      {"busy", [this](fake_platform::Server&) { hold_lock(); }, true, "busy", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts, request log, lock and record all outlive a case, so each is reset here; the 401 of
    // one case would otherwise answer the refresh of the next.
    server->clear_scripts();
    server->clear_log();
    release_lock();
    ASSERT_TRUE(succeeded(shared_signin::vault_delete(signin::vault_target())));
    const auto session = server->issue_session("user-7");
    if (c.with_record) store_record("user-7", session.refresh_token);
    // Runs last before the start, after the lock was released above, so that the busy case finds a
    // freshly written lock file.
    c.before(*server);
    Process& p = shell();
    const json page = loaded("main", 60s);
    EXPECT_EQ(page.value("href", ""), kAppUrl);
    EXPECT_TRUE(p.wait_for_err("[pelix-signin] start: own sign-in (" + c.word + ")\n", 5s)) << p.signin_lines();
    // No hand-off took place: the page was loaded directly at its own address.
    EXPECT_EQ(server->count("/api/sso/session"), 0u);
    EXPECT_EQ(has_record(), c.record_after);
    if (c.record_after) {
      ASSERT_TRUE(record());
      EXPECT_EQ(record()->refresh_token != session.refresh_token, c.renewed);
    }
    // The next shell uses the same website data and reports on the same channel, so this one has
    // to be gone first.
    p.stop();
  }
  release_lock();
}

// ---------------------------------------------------------------- command line

TEST_F(SigninE2E, CommandLineModes) {
  const auto session = server->issue_session("user-8");
  // One run with its exact output and exit code, and the state expected afterwards.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    EnvChanges env;
    bool with_record;
    bool lock_held;
    // -1 stands for no command-line mode: the run is expected to attempt a graphical start and
    // fail with some code other than 0.
    int code;
    std::string out;
    std::string err;
    bool record_after;
    bool marker_advances;
  };
  // Points the child at a bus that does not exist. The test process keeps the real bus, so it can
  // still store the record and check it afterwards.
  const EnvChanges no_bus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  // Shows that a command-line sign-out needs no display and works even when shared sign-in is
  // switched off.
  const EnvChanges off_and_no_display{{"PELIX_SHARED_SIGNIN", "0"}, {"DISPLAY", std::nullopt}};
  const std::vector<Case> cases = {
      {"state signed in", {"--pelix-signin-state"}, {}, true, false, 0, "shared sign-in: signed in\n", "", true, false},
      {"state signed out", {"--pelix-signin-state"}, {}, false, false, 0, "shared sign-in: signed out\n", "", false, false},
      {"both flags report the state only", {"--pelix-signout", "--pelix-signin-state"}, {}, true, false, 0,
       "shared sign-in: signed in\n", "", true, false},
      {"both flags the other way", {"--pelix-signin-state", "x", "--pelix-signout"}, {}, true, false, 0,
       "shared sign-in: signed in\n", "", true, false},
      {"state without a Secret Service", {"--pelix-signin-state"}, no_bus, true, false, 0, "shared sign-in: signed out\n", "",
       true, false},
      {"sign-out with a record", {"--pelix-signout"}, off_and_no_display, true, false, 0,
       "shared sign-in: signed out (record removed)\n", "", false, true},
      {"sign-out without a record", {"https://app.pelix.ir/", "--pelix-signout"}, {}, false, false, 0,
       "shared sign-in: signed out (no record)\n", "", false, true},
      {"sign-out with the lock held", {"--pelix-signout"}, {}, true, true, 2, "", "shared sign-in: sign-out failed (busy)\n",
       true, false},
      {"sign-out without a Secret Service", {"--pelix-signout"}, no_bus, true, false, 2, "",
       "shared sign-in: sign-out failed (no-vault)\n", true, false},
      {"a flag look-alike is no flag", {"--pelix-signout=1", "--PELIX-SIGNIN-STATE"}, {{"DISPLAY", std::nullopt}}, true, false,
       -1, "", "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(succeeded(shared_signin::vault_delete(signin::vault_target())));
    // A fresh record for each case, since a successful sign-out in an earlier case has removed it.
    if (c.with_record) store_record("user-8", session.refresh_token);
    release_lock();
    if (c.lock_held) hold_lock();
    server->clear_log();
    // Read per case, because successful sign-outs advance the marker and the value carries over
    // from case to case.
    const std::int64_t marker = shared_signin::read_signed_out_at(dir);
    Process& p = c.code >= 0 ? cli(c.args, c.env) : shell(c.args, c.env);
    if (c.code >= 0) {
      // The error text below is compared in full too, so a stray warning in a command-line mode
      // fails the case.
      EXPECT_EQ(p.code, c.code);
      EXPECT_EQ(p.out_text(), c.out);
      EXPECT_EQ(p.err_text(), c.err);
    } else {
      // Without a display the graphical start fails; it did start, so no mode ran.
      EXPECT_TRUE(p.wait(30s));
      EXPECT_NE(p.code, 0);
      EXPECT_EQ(p.out_text(), "");
    }
    EXPECT_EQ(has_record(), c.record_after);
    EXPECT_EQ(shared_signin::read_signed_out_at(dir) > marker, c.marker_advances);
    // The logout is posted for a stored record only.
    EXPECT_EQ(server->count("/api/auth/logout"), c.marker_advances && c.with_record ? 1u : 0u);
  }
  release_lock();
}

// ---------------------------------------------------------------- watcher

TEST_F(SigninE2E, SignOutElsewhereClearsEveryRunningShell) {
  // Two sibling shells of one user: one sign-in directory and keyring item, their own
  // website data.
  const fs::path data = logs / "sibling-data";
  // Separate data and cache homes give the two shells separate cookies; the keyring and the
  // sign-in directory are still shared, which is how one learns of the other's sign-out.
  const EnvChanges a_env{{"XDG_DATA_HOME", (data / "a" / "data").string()}, {"XDG_CACHE_HOME", (data / "a" / "cache").string()}};
  const EnvChanges b_env{{"XDG_DATA_HOME", (data / "b" / "data").string()}, {"XDG_CACHE_HOME", (data / "b" / "cache").string()}};
  // The ch parameter keeps the loads and jobs of the two shells apart, as both talk to the same
  // server.
  const std::string a_start = "https://app.pelix.ir/app/vum?ch=a";
  const std::string b_start = "https://app.pelix.ir/app/vum?ch=b";
  const std::map<std::string, std::string> starts{{"a", a_start}, {"b", b_start}};
  std::map<std::string, Process*> shells;
  shells["a"] = &shell({a_start}, a_env);
  shells["b"] = &shell({b_start}, b_env);
  ASSERT_EQ(loaded("a").value("href", ""), a_start);
  ASSERT_EQ(loaded("b").value("href", ""), b_start);

  const auto session = server->issue_session("user-9");
  extra_secrets = {session.token};
  // Only shell a mints. Both shells were started without a record, so neither was signed in by a
  // hand-off.
  expect_value(call("a", "pelix_signin_mint", {{"access", session.token}}), true);
  ASSERT_TRUE(has_record());
  const std::string wall = "[pelix-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

  // Checked at the very end, since the reload may delay or swallow the page's answer.
  std::vector<std::pair<std::string, bool>> answers;  // queued forget jobs and their answer
  struct Round {
    const char* name;
    std::function<void()> sign_out;
    std::string here;  // the shell whose window the command itself cleared; its watcher stays quiet
  };
  // The first round removes the record and expects true; the third finds none and expects false,
  // yet its sign-out must still reach the sibling. The forget_here round has to come last: it
  // moves shell a to the built-in address, where its page no longer listens on channel a.
  const std::vector<Round> rounds = {
      {"pelix_signin_forget in one shell", [&] { answers.emplace_back(queue("a", "pelix_signin_forget"), true); }, {}},
      {"the command line", [&] { EXPECT_EQ(cli({"--pelix-signout"}).code, 0); }, {}},
      // The window that asked is cleared by the command and sent to the built-in address;
      // only the sibling's watcher acts.
      {"pelix_signin_forget_here in one shell",
       [&] { answers.emplace_back(queue("a", "pelix_signin_forget_here"), false); },
       "a"},
  };
  // How often each watcher should have acted so far. After the three rounds that is 2 for a and 3
  // for b.
  std::map<std::string, std::size_t> walls{{"a", 0}, {"b", 0}};
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    // Sets new cookies in both shells each round. The exact comparison also shows that nothing
    // visible remained from the round before.
    for (const auto& [ch, start] : starts) EXPECT_EQ(platform_cookies(ch), "probe=" + ch);
    const std::int64_t marker = shared_signin::read_signed_out_at(dir);
    round.sign_out();
    // Each shell clears its own data and returns to its own start address.
    for (const auto& [ch, start] : starts) {
      const bool here = ch == round.here;
      // The built-in address has no ch parameter, so a page sent there reports on main.
      const std::string lands = here ? "main" : ch;
      const json page = loaded(lands, 20s);
      EXPECT_EQ(page.value("href", ""), here ? kAppUrl : start) << ch;
      EXPECT_EQ(page.value("cookie", "x"), "") << ch << " " << page.dump();
      EXPECT_EQ(load_cookie_header(lands), "") << ch;
      if (!here) ++walls[ch];
      // The wait takes the running total, because the lines of earlier rounds are still in the
      // file. For the shell that cleared itself the total is unchanged and already met, and the
      // exact count after the loop shows its watcher's silence.
      EXPECT_TRUE(shells[ch]->wait_for_err(wall, 5s, walls[ch])) << ch << "\n" << shells[ch]->signin_lines();
    }
    EXPECT_GT(shared_signin::read_signed_out_at(dir), marker);
  }
  // Two more watch periods: no shell acted twice on one sign-out, and the quiet one stayed quiet.
  std::this_thread::sleep_for(4s);
  for (const auto& [ch, p] : shells) {
    EXPECT_EQ(count_of(p->err_text(), wall), walls[ch]) << ch << "\n" << p->signin_lines();
    EXPECT_TRUE(p->running()) << ch;
  }
  EXPECT_TRUE(shells["a"]->wait_for_err("[pelix-signin] forget: this app clears its cookies now\n", 1s));
  // The sibling ran no forget command itself; it was cleared by its watcher alone.
  EXPECT_EQ(count_of(shells["b"]->err_text(), "[pelix-signin] forget: "), 0u);
  for (const auto& [id, value] : answers) expect_value_if_posted(id, value);
  EXPECT_FALSE(has_record());
}

TEST_F(SigninE2E, ClosingTheMainWindowEndsTheWatch) {
  Process& p = shell();
  ASSERT_EQ(loaded().value("href", ""), kAppUrl);
  // A secondary window keeps the process alive after the main window is gone.
  expect_value(call("main", "pelix_open_window", {{"url", kAppUrl + "&ch=battle"}, {"label", "pelix-battle-2"}}), nullptr);
  // The second window must be open before the first is closed, or the process could end with its
  // last window.
  ASSERT_FALSE(loaded("battle").contains("timeout"));
  (void)queue("main", "pelix_window_ctl", {{"op", "close"}});
  // Let the watch thread see the window gone.
  std::this_thread::sleep_for(4s);
  // Needed for the checks below: a process that has ended would be silent as well, and its silence
  // would say nothing about the watch.
  ASSERT_TRUE(p.running());
  // The main page no longer asks for jobs: its window is closed.
  const std::size_t polls = server->count("/e2e/next/main");
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(server->count("/e2e/next/main"), polls) << "the main window is still open";
  EXPECT_EQ(cli({"--pelix-signout"}).code, 0);
  std::this_thread::sleep_for(4s);
  // The sign-out did happen, as the exit code above shows, but with the main window closed no
  // watcher is left to act on it.
  EXPECT_EQ(count_of(p.err_text(), "signed out elsewhere"), 0u) << p.signin_lines();
  EXPECT_TRUE(p.running());
  // The secondary window is untouched.
  expect_value(call("battle", "pelix_window_ctl", {{"op", "size"}, {"width", 900}, {"height", 700}}), nullptr);
}

}  // namespace
