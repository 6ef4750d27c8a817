// The watcher on a real window of the webview layer (needs X: run in tests/sandbox).
#include "src/signin/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/expected.h"
#include "tests/support/sandbox.h"

using test_support::eventually;
using test_support::succeeded;

namespace signin {
namespace {

using namespace std::chrono_literals;

const std::string kStart = "https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11";
const std::string kOtherStart = "https://app.pelix.ir/other?x=1";

// The whole line the watcher logs when it acts, newline included. Checks that it acted count this
// text; checks that it stayed silent count only the "[pelix-signin]" prefix, so a differently
// worded line fails them too.
std::string line() { return "[pelix-signin] " + std::string(signed_out_elsewhere_text) + "\n"; }

// Counts matches that do not overlap, since the search resumes after each one: "aa" occurs once in
// "aaa". The part must not be empty, or the search would stay at the same position forever.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

webapp::WindowSpec local_window(const char* label) {
  webapp::WindowSpec spec;
  spec.label = label;
  spec.content = webapp::ContentKind::Local;
  spec.address = "index.html";
  spec.width = 400;
  spec.height = 300;
  return spec;
}

struct World {
  test_support::TempDir dir{"signin-test"};
  // The temporary stream closes at the end of the statement, so the value is on disk before the
  // next check reads it. Each write replaces the previous value.
  void marker(std::int64_t value) { std::ofstream(dir.path / "signed-out-at") << value << "\n"; }
  void no_marker() { std::filesystem::remove(dir.path / "signed-out-at"); }
};

// One check of the watcher, run on the driving thread; gives its result and its lines.
std::pair<bool, std::string> tick(const webapp::Window& w, const std::string& start) {
  ::testing::internal::CaptureStderr();
  // The capture takes the stderr of the whole process, not just this call's, so callers count
  // lines in it instead of comparing the full text.
  const bool usable = signout_watch_tick(w, start);
  return {usable, ::testing::internal::GetCapturedStderr()};
}

// The fallback lets a comparison with a real address fail, and print something readable, when the
// window has no address to give.
std::string address_of(const webapp::Window& w) { return webapp::current_url(w).value_or("(gone)"); }

TEST(Watcher, OnARealWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs X (tests/sandbox)";
  World world;
  ::setenv("PELIX_SIGNIN_DIR", world.dir.path.c_str(), 1);

  // Written by the detached watch thread through a reference, so it lives in the test body and not
  // in the driver.
  std::atomic<bool> loop_ended{false};
  std::thread driver;
  webapp::AppSpec spec;
  spec.identifier = "test.signin.watcher";
  spec.product_name = "Watcher Test";
  spec.version = "1.0.0";
  spec.page_api = {.global = "__WATCHER_TEST_API__", .channel = "__watcher_test_invoke__"};
  spec.access = std::make_shared<webapp::AccessTable>();
  spec.assets.get = [](std::string_view) -> std::optional<std::vector<std::uint8_t>> {
    const std::string_view html = "<!doctype html><title>local</title>";
    return std::vector<std::uint8_t>(html.begin(), html.end());
  };
  spec.handler = [](webapp::Invocation&&) { return false; };
  spec.setup = [&]() -> std::expected<void, std::string> {
    auto main = webapp::build_window(local_window("main"));
    if (!main) return std::unexpected(main.error());
    // A second window keeps the loop alive once the main window is closed.
    auto keeper = webapp::build_window(local_window("keeper"));
    if (!keeper) return std::unexpected(keeper.error());
    // The steps run on their own thread because this one is busy with the event loop. The window
    // handle is copied since the local one ends with setup; the other captures belong to the test
    // body, which joins the driver before it returns.
    driver = std::thread([&, main = *main] {
      const std::string local = address_of(main);
      {
        SCOPED_TRACE("marker equal to the value seen");
        // The last value seen is shared by all checks, so it is set by hand to get a known start:
        // 100 against 100 is not newer.
        last_signed_out_seen = 100;
        world.marker(100);
        const auto [usable, err] = tick(main, kStart);
        EXPECT_TRUE(usable);
        EXPECT_EQ(count(err, "[pelix-signin]"), 0u);
        EXPECT_EQ(address_of(main), local);
      }
      {
        SCOPED_TRACE("marker one greater acts once");
        world.marker(101);
        auto [usable, err] = tick(main, kStart);
        EXPECT_TRUE(usable);
        EXPECT_EQ(count(err, line()), 1u);
        EXPECT_EQ(last_signed_out_seen.load(), 101);
        // The tick does not wait for the navigation, so the address is polled.
        EXPECT_TRUE(eventually([&] { return address_of(main) == kStart; }, 20s)) << address_of(main);
        std::tie(usable, err) = tick(main, kStart);
        EXPECT_TRUE(usable);
        EXPECT_EQ(count(err, "[pelix-signin]"), 0u);
      }
      {
        SCOPED_TRACE("smaller, negative or missing markers do nothing");
        last_signed_out_seen = 0;
        for (const std::int64_t value : {-5, 0}) {
          world.marker(value);
          // The start address passed here differs from the current one, so an unwanted navigation
          // would show in the address check below.
          const auto [usable, err] = tick(main, kOtherStart);
          EXPECT_TRUE(usable);
          EXPECT_EQ(count(err, "[pelix-signin]"), 0u);
        }
        world.no_marker();
        const auto [usable, err] = tick(main, kOtherStart);
        EXPECT_TRUE(usable);
        EXPECT_EQ(count(err, "[pelix-signin]"), 0u);
        EXPECT_EQ(address_of(main), kStart);
        EXPECT_EQ(last_signed_out_seen.load(), 0);
      }
      {
        SCOPED_TRACE("focus gained checks, other events do not");
        // 200 is newer than the 0 seen, so silence during these four events comes from the event
        // kind. The same marker is still pending when Focused arrives.
        world.marker(200);
        for (const auto event : {webapp::WindowEvent::Unfocused, webapp::WindowEvent::Resized,
                                 webapp::WindowEvent::Moved, webapp::WindowEvent::CloseRequested}) {
          ::testing::internal::CaptureStderr();
          focus_signout_check(event, main, kOtherStart);
          EXPECT_EQ(count(::testing::internal::GetCapturedStderr(), "[pelix-signin]"), 0u);
        }
        EXPECT_EQ(last_signed_out_seen.load(), 0);
        ::testing::internal::CaptureStderr();
        focus_signout_check(webapp::WindowEvent::Focused, main, kOtherStart);
        EXPECT_EQ(count(::testing::internal::GetCapturedStderr(), line()), 1u);
        EXPECT_EQ(last_signed_out_seen.load(), 200);
        EXPECT_TRUE(eventually([&] { return address_of(main) == kOtherStart; }, 20s)) << address_of(main);
      }
      {
        SCOPED_TRACE("a start address that does not parse: logged, nothing navigated");
        // The earlier navigation's load fails (nothing serves it) and may still move the
        // address; wait until it holds still, so only the tick could change it.
        std::string before = address_of(main);
        // Ends after five equal readings in a row, or after 100 tries. With A before the loop,
        // readings A, B, B, B, B, B, B make the counter 1, 0, 1, 2, 3, 4, 5.
        for (int still = 0, tries = 0; still < 5 && tries < 100; ++tries, std::this_thread::sleep_for(100ms)) {
          const std::string now = address_of(main);
          still = now == before ? still + 1 : 0;
          before = now;
        }
        world.marker(300);
        const auto [usable, err] = tick(main, "not an address");
        // The result tells whether the window is still there, not whether the navigation worked.
        EXPECT_TRUE(usable);
        EXPECT_EQ(count(err, line()), 1u);
        EXPECT_EQ(last_signed_out_seen.load(), 300);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(address_of(main), before);
      }
      {
        SCOPED_TRACE("the watch thread acts on a new marker and ends with the main window");
        std::thread loop([&, main] {
          signout_watch_loop(main, kStart);
          loop_ended = true;
        });
        // Detached, so a loop that fails to end shows up as a failed check below instead of
        // blocking in a join.
        loop.detach();
        world.marker(400);
        EXPECT_TRUE(eventually([&] { return address_of(main) == kStart; }, 20s)) << address_of(main);
        EXPECT_EQ(last_signed_out_seen.load(), 400);
        EXPECT_FALSE(loop_ended.load());
        ASSERT_TRUE(succeeded(webapp::close(main)));
        // The next steps rely on this end: a loop still running could take marker 500 before the
        // tick does.
        EXPECT_TRUE(eventually([&] { return loop_ended.load(); }, 20s));
      }
      {
        SCOPED_TRACE("a tick on a closed window gives false");
        // The marker and the value seen are both 400, so the false comes from the closed window
        // alone.
        const auto [usable, err] = tick(main, kStart);
        EXPECT_FALSE(usable);
        world.marker(500);
        const auto [acted_usable, acted_err] = tick(main, kStart);
        EXPECT_FALSE(acted_usable);
        // 500 is newer than 400, so the line is still logged although no window is left to
        // navigate.
        EXPECT_EQ(count(acted_err, line()), 1u);
      }
      // The keeper window is still open, so the loop has to be told to end.
      webapp::request_exit(0);
    });
    return {};
  };
  const auto code = webapp::run(std::move(spec));
  // The driver was never started if setup failed to build a window. The join comes before the
  // assertion below, which may return early: destroying a joinable thread ends the process.
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, 0);
  ::unsetenv("PELIX_SIGNIN_DIR");
}

}  // namespace
}  // namespace signin
