// What one page can make the real shell do: a window title cannot end the process, windows
// and instances are bounded, an event reaches every listener as the JSON that was emitted,
// and an argument gets the same answer whatever the size of its call. Each row runs its
// script in the panel page of a fresh shell; the page reports what it saw to /__report/row.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string repeat(std::string_view text, std::size_t n) {
  std::string out;
  out.reserve(text.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

struct Row {
  const char* name;
  // The body of an async function in the panel page, with `api`, `invoke` (answers
  // {ok: value} or {err: text}) and `sleep` at hand; what it returns is reported.
  const char* script;
  json expected;
  // Instances of the program whose page loads (each reports "instance" and closes itself).
  std::size_t instances = 0;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string panel_page(std::string_view script) {
  return R"html(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const api = window.__PELIX__;
  const invoke = (cmd, args) => api.core.invoke(cmd, args).then((v) => ({ok: v}), (e) => ({err: e}));
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  let result;
  try {
    result = await (async () => {
)html" + std::string(script) + R"html(
    })();
  } catch (e) {
    result = {thrown: String(e)};
  }
  await fetch('/__report/row', {method: 'POST', body: JSON.stringify(result)});
})();
</script>)html";
}

// A secondary window: it closes itself when the event bounds://close names its label.
constexpr std::string_view child_page = R"html(<!doctype html><meta charset="utf-8"><script>
const label = 'pelix-battle-' + new URLSearchParams(location.search).get('n');
window.__PELIX__.event.listen('bounds://close', (e) => {
  if (e.payload === label) window.__PELIX__.core.invoke('pelix_window_ctl', {op: 'close'});
});
</script>)html";

// The page of a further instance: it says it is there, then closes its only window.
constexpr std::string_view instance_page = R"html(<!doctype html><meta charset="utf-8"><script>
(async () => {
  await fetch('/__report/instance', {method: 'POST', body: location.href});
  window.__PELIX__.core.invoke('pelix_window_ctl', {op: 'close'});
})();
</script>)html";

const std::string persian_pe = "\u067e";

const Row rows[] = {
    {"TitleOfTwentyMebibytes", R"js(
  const url = 'https://app.pelix.ir/bounds/child?n=';
  const big = 'A\u202eb\u2066c\u0007d\u2028' + '\u067e'.repeat(20 * 1024 * 1024);
  const opened = [
    await invoke('pelix_open_window', {url: url + 'big', label: 'pelix-battle-big', title: big}),
    await invoke('pelix_open_window', {url: url + 'small', label: 'pelix-battle-small',
                                       title: 'gpj.\u202eexe\u0000tail\n'}),
  ];
  const titles = [await invoke('plugin:window|title_text', {label: 'pelix-battle-big'}),
                  await invoke('plugin:window|title_text', {label: 'pelix-battle-small'})];
  return {opened, titles};
)js",
     {{"opened", {{{"ok", nullptr}}, {{"ok", nullptr}}}},
      {"titles", {{{"ok", "Abcd" + repeat(persian_pe, 252)}}, {{"ok", "gpj.exetail"}}}}}},

    {"SecondaryWindowsAtOnce", R"js(
  const open = (n) => invoke('pelix_open_window',
      {url: 'https://app.pelix.ir/bounds/child?n=' + n, label: 'pelix-battle-' + n});
  const first = [];
  for (let n = 1; n <= 8; n++) first.push(await open(n));
  const ninth = await open(9);
  const forward = [await open(1), await invoke('pelix_open_window',
      {url: 'https://app.pelix.ir/bounds/child?n=main', label: 'main'})];
  // Once a window is gone its place is free again.
  let closed = false;
  for (let i = 0; i < 400 && !closed; i++) {
    await api.event.emit('bounds://close', 'pelix-battle-1');
    await sleep(50);
    closed = !(await invoke('plugin:window|window_labels')).ok.includes('pelix-battle-1');
  }
  return {first, ninth, forward, closed, after: await open(9)};
)js",
     {{"first", json::array({{{"ok", nullptr}}, {{"ok", nullptr}}, {{"ok", nullptr}}, {{"ok", nullptr}},
                             {{"ok", nullptr}}, {{"ok", nullptr}}, {{"ok", nullptr}}, {{"ok", nullptr}}})},
      {"ninth", {{"err", "pelix_open_window: too many windows open"}}},
      {"forward", {{{"ok", nullptr}}, {{"ok", nullptr}}}},
      {"closed", true},
      {"after", {{"ok", nullptr}}}}},

    {"InstanceStarts", R"js(
  const starts = [];
  for (let i = 0; i < 3; i++)
    starts.push(await invoke('pelix_open_app_window', {url: 'https://app.pelix.ir/bounds/instance?i=' + i}));
  return starts;
)js",
     {{{"ok", nullptr}}, {{"ok", nullptr}}, {{"err", "pelix_open_app_window: started too often"}}},
     2},

    {"EventPayloadAsEmitted", R"js(
  const seen = [];
  await api.event.listen('bounds://echo', (e) => { seen.push(JSON.stringify(e.payload)); e.payload.n.push(2); });
  await api.event.listen('bounds://echo', (e) => { seen.push(JSON.stringify(e.payload)); });
  await api.event.emit('bounds://echo', JSON.parse('{"__proto__":{"percent":100},"n":[1]}'));
  for (let i = 0; i < 200 && seen.length < 2; i++) await sleep(50);
  return seen;
)js",
     {R"({"__proto__":{"percent":100},"n":[1]})", R"({"__proto__":{"percent":100},"n":[1]})"}},

    {"LoneSurrogateAtEverySize", R"js(
  const pad = 'x'.repeat(20000);
  return [
    await invoke('pelix_window_ctl', {op: 'nope', note: 'a\ud800'}),
    await invoke('pelix_window_ctl', {op: 'nope', note: 'a\ud800', pad}),
    await invoke('pelix_window_ctl', {op: 'nope', note: '\udc00', pad}),
    await invoke('pelix_window_ctl', {op: 'nope', note: 'a\ud83d\ude00', pad}),
  ];
)js",
     {{{"err", "malformed call"}},
      {{"err", "malformed call"}},
      {{"err", "malformed call"}},
      {{"err", "pelix_window_ctl: unknown op"}}}},
};

class Bounds : public e2e::Test, public ::testing::WithParamInterface<Row> {};

TEST_P(Bounds, OnePage) {
  const Row& row = GetParam();
  platform().set_page("/app/vum", panel_page(row.script));
  platform().set_page("/bounds/child", std::string(child_page));
  platform().set_page("/bounds/instance", std::string(instance_page));
  e2e::Process& shell = start();

  std::optional<std::string> report;
  for (int waited = 0; !report && waited < 180 && shell.running(); ++waited)
    report = platform().wait_for_report("row", 1s);
  ASSERT_TRUE(report.has_value()) << "no report; the shell " << (shell.running() ? "runs" : "has ended");
  EXPECT_EQ(json::parse(*report, nullptr, false), row.expected);
  EXPECT_TRUE(shell.running()) << "the page's calls ended the shell";

  for (std::size_t i = 0; i < row.instances; ++i)
    EXPECT_TRUE(platform().wait_for_report("instance", 120s).has_value()) << "instance " << i + 1;
  if (row.instances > 0) {
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(platform().reports("instance").size(), row.instances) << "an instance past the bound started";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, Bounds, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
