// The layer in a real WebKitGTK webview: local pages from the own scheme call commands and
// report what they saw through a "report" command.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "platform/url/url.h"
#include "platform/webapp/builtin_commands.h"
#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace {

using nlohmann::json;

// value() throws on a pattern that does not compile, so a mistyped origin in a test stops it at
// once instead of leaving a grant with a null origin. The pattern is shared and const, so grants
// that are copied around can point to the same compiled one.
std::shared_ptr<const url::OriginPattern> origin(const char* source) {
  return std::make_shared<const url::OriginPattern>(url::compile_origin_pattern(source).value());
}

// The origin kind follows from the second argument: with none, the grant is for local pages and
// carries no pattern; with one, it is for remote pages whose origin matches it. A command open to
// both therefore needs two grants, as test_table() gives "report".
webapp::CommandGrant grant(std::vector<webapp::LabelPattern> windows, const char* remote = nullptr) {
  webapp::CommandGrant g;
  g.windows = std::move(windows);
  if (remote) {
    g.origin = {webapp::CallerOrigin::Kind::Remote, origin(remote)};
  } else {
    g.origin = {webapp::CallerOrigin::Kind::Local, nullptr};
  }
  return g;
}

// Builds the spelling under which pages call a built-in command and under which the access table
// holds it, for example "plugin:app|shown_name" from the plugin "app" and its command
// "shown_name".
std::string builtin_key(const webapp::builtin::Plugin& plugin, std::string_view command) {
  return "plugin:" + std::string(plugin.name) + "|" + std::string(command);
}

// "report" and the event commands may be called from anywhere; the rest only from a local
// page in the window labelled main (or "peer-*").
std::shared_ptr<const webapp::AccessTable> test_table() {
  auto t = std::make_shared<webapp::AccessTable>();
  t->app_manifest_present = true;
  for (const char* key : {"report", "plugin:event|watch_event", "plugin:event|broadcast_event",
                          "plugin:event|stop_watching_event", "plugin:event|deliver_event_to"}) {
    // Two grants for each key, one for local pages and one for the foreign origin. Without the
    // second, the remote page in RefusedByOrigin could not report its own refusal and the run
    // would end only by the watchdog.
    t->command_grants[key] = {grant({{"*"}}), grant({{"*"}}, "https://foreign.test")};
  }
  // "nope" and "boom" are granted although test_commands() takes neither. That separates the two
  // ways to fail: a granted name that nobody takes is "not found", while a name missing from this
  // table, such as never_granted, is "not allowed".
  for (const char* key : {"echo", "kinds", "fail", "drop", "later", "twice", "nope", "boom"}) {
    t->command_grants[key] = {grant({{"main"}, {"peer-*"}})};
  }
  for (const auto& plugin : webapp::builtin::plugins) {
    for (std::string_view command : plugin.commands) {
      // try_emplace leaves a key that is already present alone, so the event commands set above
      // keep their wider grants if a plugin lists them too. Plain assignment would narrow them to
      // local pages in main and peer-* windows. Commands the layer does not implement are granted
      // as well, so they fail as not found and not for lack of a grant.
      t->command_grants.try_emplace(builtin_key(plugin, command), std::vector{grant({{"main"}, {"peer-*"}})});
    }
  }
  return t;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The names these tests give the page API, as any application gives its own.
webapp::PageApiNames test_page_api() { return {.global = "__LAYER_API__", .channel = "__layer_invoke__"}; }

// Wraps a test script in a document with three helpers. report() sends a named value to the
// harness, and outcome() turns a promise into one that does not reject: {ok: value} on success,
// {err, type} on failure. A script can thus await a refused call and carry on to its next report.
std::string page(std::string_view script) {
  return "<!doctype html><html><body><script>\n"
         "const api = window.__LAYER_API__;\n"
         "const report = (name, value) => api.core.invoke('report', {name, value});\n"
         "const outcome = (p) => p.then(v => ({ok: v}), e => ({err: e, type: typeof e}));\n" +
         std::string(script) + "\n</script></body></html>";
}

// Runs one application from setup to exit. Pages call "report", the handler stores each value by
// name, and the run ends with code 0 at the first report after which every expected name is
// present. If that does not happen, the watchdog ends it with 99, so a test compares run() with 0
// first and reads the reports afterwards.
struct Harness {
  std::map<std::string, std::string> assets;
  // The names that must arrive before the run ends. A test that ends its run in another way puts
  // in a name no page reports, such as "never"; with an empty set the first report of any name
  // would end the run.
  std::set<std::string> expected;
  // Keyed by name, so a second report under the same name replaces the first. The handler and the
  // hooks touch this map without a lock; code on another thread has to go through run_on_main to
  // write to it.
  std::map<std::string, json> reports;
  // Sees the commands other than "report" and returns whether it took the call. Left empty, it
  // counts as taking none.
  std::function<bool(webapp::Invocation&)> commands;
  // Must be set before run(): it is called without a check, and calling an empty std::function
  // throws.
  std::function<std::expected<void, std::string>()> setup;
  // Called after the report is stored and before the check for completion, so a hook can read the
  // value just reported, and what it adds to reports counts at once.
  std::function<void(const std::string&)> on_report;
  // Views, not copies: the script text has to outlive run(), which is why InitScripts keeps its
  // script in a static constant.
  std::vector<std::string_view> extra_scripts;
  webapp::DeveloperTools developer_tools = webapp::DeveloperTools::Off;
  int timeout_s = 60;

  std::expected<int, std::string> run() {
    webapp::AppSpec spec;
    spec.identifier = "test.webapp.layer";
    spec.product_name = "Layer Test";
    spec.version = "3.4.5";
    spec.page_api = test_page_api();
    spec.access = test_table();
    // Keys are paths with a leading slash and without the query: a window opened on
    // "geo.html?w=with" is served from "/geo.html". A path with no entry gives nullopt, which
    // tests use for windows whose content does not matter, such as blank.html.
    spec.assets.get = [this](std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
      const auto it = assets.find(std::string(key));
      if (it == assets.end()) return std::nullopt;
      return bytes(it->second);
    };
    spec.handler = [this](webapp::Invocation&& call) {
      if (call.command == "report") {
        // value() throws if the arguments are not an object, so a page has to call "report" with
        // {name, value}, as the helper in page() does.
        const std::string name = call.args.value("name", "");
        // An undefined value is dropped from the arguments on the way here, so a missing member is
        // stored as null. The name then still counts as reported.
        reports[name] = call.args.contains("value") ? call.args["value"] : json();
        // The page is answered before the hook runs, because a hook may close the window or ask
        // for the exit.
        call.resolver.resolve(nullptr);
        if (on_report) on_report(name);
        bool all = true;
        for (const auto& e : expected) all = all && reports.contains(e);
        if (all) webapp::request_exit(0);
        return true;
      }
      // Returning false is how a call is declined; the page then reads "Command boom not found" or
      // the like.
      return commands ? commands(call) : false;
    };
    spec.page_api_scripts = extra_scripts;
    spec.developer_tools = developer_tools;
    // Holds the id of the pending timeout, with 0 for none. It lives in this frame, which stays
    // alive for as long as webapp::run() can call setup or the timer.
    guint watchdog = 0;
    spec.setup = [this, &watchdog]() -> std::expected<void, std::string> {
      // Started before the test's own setup, so the limit covers everything setup opens. The
      // callback clears the id before it asks for the exit, because returning G_SOURCE_REMOVE
      // already destroys the source and the id must not be removed a second time below.
      watchdog = g_timeout_add_seconds(timeout_s, [](gpointer data) -> gboolean {
        *static_cast<guint*>(data) = 0;
        webapp::request_exit(99);
        return G_SOURCE_REMOVE;
      }, &watchdog);
      return setup();
    };
    auto result = webapp::run(std::move(spec));
    // The usual end leaves the timer pending. It has to be removed here, since it points at a
    // local variable and would otherwise fire in the main loop of a later run in this process.
    if (watchdog) g_source_remove(watchdog);
    return result;
  }
};

webapp::WindowSpec local_window(const char* label, const char* path) {
  webapp::WindowSpec w;
  w.label = label;
  w.content = webapp::ContentKind::Local;
  w.address = path;
  w.width = 400;
  w.height = 300;
  return w;
}

// Builds a window and drops its handle, giving the result type setup needs. Tests that go on to
// use the window either keep the handle from build_window() or look it up with find_window().
std::expected<void, std::string> open_local(const char* label, const char* path) {
  auto w = webapp::build_window(local_window(label, path));
  if (!w) return std::unexpected(w.error());
  return {};
}

// Lists the expected names that did not arrive, printed when a run fails, so that an end by the
// watchdog shows which step the page did not reach.
std::string missing(const Harness& h) {
  std::string out;
  for (const auto& e : h.expected) {
    if (!h.reports.contains(e)) out += e + " ";
  }
  return out;
}

// The test commands: echo answers its arguments, fail rejects, drop lets the resolver go,
// later answers from a worker thread, twice answers two times, boom is not taken.
bool test_commands(webapp::Invocation& call) {
  if (call.command == "echo") {
    call.resolver.resolve(call.args);
    return true;
  }
  if (call.command == "fail") {
    call.resolver.reject("it failed: \"quoted\"");
    return true;
  }
  if (call.command == "drop") {
    // Moving the call into a local destroys its resolver unanswered at the end of this block. The
    // command still counts as taken, and the page's promise has to be rejected with "command ended
    // without an answer" instead of staying open.
    webapp::Invocation gone = std::move(call);
    return true;
  }
  if (call.command == "later") {
    // The worker takes the resolver over from the call. Holding it through a shared_ptr keeps the
    // lambda copyable and lets it call resolve(), which it could not do on a const captured object
    // if resolve() changes it.
    webapp::spawn([r = std::make_shared<webapp::Resolver>(std::move(call.resolver))] {
      EXPECT_FALSE(webapp::on_main_thread());
      // The pause lets the handler return first, so the answer normally comes when the call is no
      // longer being handled.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      r->resolve("from a worker");
    });
    return true;
  }
  if (call.command == "twice") {
    // Only the first answer may reach the page: the test expects {"ok": 1}, with the second value
    // and the rejection ignored and no failure from giving them.
    call.resolver.resolve(1);
    call.resolver.resolve(2);
    call.resolver.reject("three");
    return true;
  }
  return false;
}

// One page makes each kind of call in turn and reports how it ended, so answers, refusals, lost
// resolvers and built-in commands are checked in a single run. Each call is awaited and turned
// into a value by outcome(), so one failure does not keep the later calls from running.
TEST(Invoke, RoundTrip) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  await report('echo', await outcome(api.core.invoke('echo', {a: [1, 'x'], s: 'ü"\n'})));
  await report('fail', await outcome(api.core.invoke('fail', {})));
  await report('unknown', await outcome(api.core.invoke('nope')));
  await report('ungranted', await outcome(api.core.invoke('never_granted')));
  // Names JSON writes with escapes or as more than ASCII reach the checks as the page wrote them.
  await report('odd_name', await outcome(api.core.invoke('ne"ver\\gr\u00e4nted\u2028')));
  await report('drop', await outcome(api.core.invoke('drop')));
  await report('later', await outcome(api.core.invoke('later')));
  await report('twice', await outcome(api.core.invoke('twice')));
  await report('not_taken', await outcome(api.core.invoke('boom')));
  await report('builtin', await outcome(api.core.invoke('plugin:app|shown_name')));
  await report('combine_pieces',
               await outcome(api.core.invoke('plugin:path|combine_pieces', {paths: ['a', 'b/../c']})));
  await report('image', await outcome(api.core.invoke('plugin:image|make_picture')));
  await report('change_dimensions', await outcome(api.core.invoke('plugin:window|change_dimensions')));
  await report('list', await outcome(api.core.invoke('plugin:window|window_labels')));
  await report('global', Object.keys(window).includes('__LAYER_API__'));
})();
)JS");
  h.expected = {"echo", "fail", "unknown", "ungranted", "odd_name", "drop", "later", "twice", "not_taken",
                "builtin", "combine_pieces", "image", "change_dimensions", "list", "global"};
  h.commands = test_commands;
  h.setup = [] { return open_local("main", "index.html"); };
  // An error from run() becomes -1 and the watchdog gives 99, so both differ from the 0 of a
  // complete run. ASSERT stops here because the checks below would otherwise read reports that did
  // not arrive.
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);

  // In these initialisers a braced list whose elements are all pairs starting with a string
  // becomes an object, while {1, "x"} becomes an array. The text holds a non-ASCII letter, a quote
  // and a line break, so it must survive escaping in both directions.
  EXPECT_EQ(h.reports["echo"], json({{"ok", {{"a", {1, "x"}}, {"s", "ü\"\n"}}}}));
  EXPECT_EQ(h.reports["fail"], json({{"err", "it failed: \"quoted\""}, {"type", "string"}}));
  // nope has a grant and no taker, so it passes the access check and fails afterwards. The next
  // case has no grant and gets the other message, which names the window, the webview and the
  // calling document's address.
  EXPECT_EQ(h.reports["unknown"]["err"], "Command nope not found");
  EXPECT_EQ(h.reports["ungranted"]["err"],
            "never_granted not allowed on window \"main\", webview \"main\", URL: app-local://localhost/index.html");
  // The name contains a quote, a backslash, a non-ASCII letter and U+2028. The message must show
  // the characters themselves: a name compared or printed in its escaped JSON form would differ
  // here.
  EXPECT_EQ(h.reports["odd_name"]["err"], "ne\"ver\\gr\u00e4nted\u2028 not allowed on window \"main\", webview "
                                          "\"main\", URL: app-local://localhost/index.html");
  EXPECT_EQ(h.reports["drop"]["err"], "command ended without an answer");
  EXPECT_EQ(h.reports["later"]["ok"], "from a worker");
  EXPECT_EQ(h.reports["twice"], json({{"ok", 1}}));
  EXPECT_EQ(h.reports["not_taken"]["err"], "Command boom not found");
  EXPECT_EQ(h.reports["builtin"]["ok"], "Layer Test");
  // The pieces are joined and then tidied: "a" and "b/../c" make a/b/../c, and the ".." takes the
  // b away.
  EXPECT_EQ(h.reports["combine_pieces"]["ok"], "a/c");
  EXPECT_EQ(h.reports["image"]["err"], "Command plugin:image|make_picture not found");
  EXPECT_EQ(h.reports["change_dimensions"]["err"], "Command plugin:window|change_dimensions not found");
  EXPECT_EQ(h.reports["list"]["ok"], json::array({"main"}));
  // Object.keys lists enumerable properties only. The page API is reachable by name, as this
  // script shows by using it, but must not turn up when a page enumerates its window.
  EXPECT_EQ(h.reports["global"], false);
}

// The arguments reach a command as parsing the page's JSON text would give them.
TEST(Invoke, ArgumentsReadAsTheirJsonText) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  let deep = 1;
  for (let i = 0; i < 600; i++) deep = [deep];
  const values = () => ({
    u: 5, n: -5, f: 1.5, big: 2 ** 64, max: 2 ** 53, z: -0, nan: NaN, inf: -Infinity, undef: undefined,
    t: true, date: new Date(0), nested: [[1, [2]], {x: null}], text: 'ü"\n\u2028😀', empty: '',
    own: {toJSON() { return 'own'; }}, fn() {}, list: [undefined, () => 1]});
  await report('values', await outcome(api.core.invoke('kinds', values())));
  // Large arguments take the other way to the native side: the same values must arrive.
  await report('large', await outcome(api.core.invoke('kinds', {...values(), pad: 'x'.repeat(100000)})));
  await report('none', await outcome(api.core.invoke('kinds')));
  await report('function', await outcome(api.core.invoke('kinds', () => 1)));
  await report('number', await outcome(api.core.invoke('kinds', 7)));
  // A value nested deeper than any command reads is refused, not walked.
  await report('deep', await outcome(api.core.invoke('kinds', {deep, pad: 'x'.repeat(20000)})));
})();
)JS");
  h.expected = {"values", "large", "none", "function", "number", "deep"};
  // The arguments in order of arrival: 0 values, 1 large, 2 none, 3 function, 4 number. The deep
  // call leaves no entry.
  std::vector<json> seen;
  h.commands = [&](webapp::Invocation& call) {
    if (call.command != "kinds") return false;
    seen.push_back(call.args);
    json types = json::object();
    // Only an object has members with names to list; for the calls with null or a number, types
    // stays empty.
    if (call.args.is_object())
      for (const auto& [key, value] : call.args.items()) types[key] = value.type_name();
    call.resolver.resolve(json{{"dump", call.args.dump()}, {"types", types}});
    return true;
  };
  h.setup = [] { return open_local("main", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);

  // Six calls are made and five arrive. The one with 600 nested arrays is refused before the
  // handler sees it, so a sixth entry would mean that it had been read.
  ASSERT_EQ(seen.size(), 5u);
  json large = seen[1];
  ASSERT_TRUE(large.is_object());
  EXPECT_EQ(large["pad"].get<std::string>().size(), 100000u);
  large.erase("pad");
  EXPECT_EQ(large.dump(), seen[0].dump());  // dump tells unsigned, signed and float apart
  // With the large entry gone the later ones move down by one: from here 1 is the call without
  // arguments, 2 the function and 3 the number.
  seen.erase(seen.begin() + 1);
  const json& v = seen[0];
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_EQ(v["u"], 5);
  // In nlohmann::json is_number_integer() is true for unsigned values as well, so the second check
  // is what shows that -5 was stored as signed.
  EXPECT_TRUE(v["n"].is_number_integer() && !v["n"].is_number_unsigned());
  EXPECT_EQ(v["n"], -5);
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_EQ(v["f"], 1.5);
  // 2 ** 64 is 18446744073709551616, one more than the largest std::uint64_t, so it can only be
  // kept as a float. The next line covers 2 ** 53, which still fits and must arrive exactly.
  EXPECT_TRUE(v["big"].is_number_float());  // past the unsigned range
  EXPECT_EQ(v["max"].get<std::uint64_t>(), 9007199254740992u);
  // JSON.stringify writes -0 as 0, so it has to arrive as a plain unsigned zero with the sign
  // gone.
  EXPECT_TRUE(v["z"].is_number_unsigned());
  // JSON has no NaN or infinity, and JSON.stringify writes null for both.
  EXPECT_EQ(v["nan"], nullptr);
  EXPECT_EQ(v["inf"], nullptr);
  // Members that are undefined or functions are left out of an object, but in an array they become
  // null so that the positions hold. The list check below covers that second half: [undefined, ()
  // => 1] arrives as [null, null].
  EXPECT_FALSE(v.contains("undef"));
  EXPECT_FALSE(v.contains("fn"));
  EXPECT_EQ(v["t"], true);
  // A Date and the object under "own" both have a toJSON method, and its result has to stand in
  // for the object itself.
  EXPECT_EQ(v["date"], "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(v["nested"], json::parse(R"([[1,[2]],{"x":null}])"));
  EXPECT_EQ(v["text"], "ü\"\n\u2028😀");
  EXPECT_EQ(v["empty"], "");
  EXPECT_EQ(v["own"], "own");
  EXPECT_EQ(v["list"], json::parse("[null,null]"));
  // Calling without arguments gives the command an empty object, whereas a bare function, which
  // has no JSON text, arrives as null. A command must be ready for arguments that are not an
  // object, as the 7 below also shows.
  EXPECT_EQ(seen[1], json::object());
  EXPECT_EQ(seen[2], nullptr);
  EXPECT_EQ(seen[3], 7);
  EXPECT_EQ(h.reports["values"]["ok"]["types"]["u"], "number");
  EXPECT_EQ(h.reports["deep"]["err"], "malformed call");
}

// An argument reaches a command the same way whatever the size of the call: a lone surrogate
// is refused as malformed and a NUL kept, under and over the size where values travel apart.
TEST(Invoke, SameArgumentsSameAnswerAtEverySize) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  const large = 'x'.repeat(20000);
  const rows = {
    lone_high: 'a\ud800b', lone_low: 'a\udc00', high_at_end: '\ud83d', pair: 'a\ud83d\ude00b',
    nul: 'a\u0000b', escaped_backslash: 'a\\ud800', replacement: 'a\ufffd',
  };
  const out = {};
  for (const [name, text] of Object.entries(rows)) {
    out[name] = [await outcome(api.core.invoke('echo', {text})),
                 await outcome(api.core.invoke('echo', {text, pad: large}))];
  }
  out.key = [await outcome(api.core.invoke('echo', {['\udc00']: 1})),
             await outcome(api.core.invoke('echo', {['\udc00']: 1, pad: large}))];
  await report('rows', out);
})();
)JS");
  h.expected = {"rows"};
  h.commands = [](webapp::Invocation& call) {
    if (call.command != "echo") return false;
    // Answers with the text alone and not the padding, so the small and the large call can be
    // compared with one expected value. "(none)" would show that a call of the "key" row got
    // through, since those have no text member.
    call.resolver.resolve(call.args.value("text", std::string("(none)")));
    return true;
  };
  h.setup = [] { return open_local("main", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);

  const json malformed = {{"err", "malformed call"}, {"type", "string"}};
  // The pair d83d de00 is the one character U+1F600 and is accepted. "escaped_backslash" holds a
  // real backslash followed by the letters ud800, which only looks like a surrogate escape and
  // must pass. "replacement" holds a genuine U+FFFD, so that character cannot be taken as a sign
  // of broken text. The NUL row gives its length because a plain literal would end at the NUL.
  const std::pair<const char*, json> rows[] = {
      {"lone_high", malformed},
      {"lone_low", malformed},
      {"high_at_end", malformed},
      {"pair", {{"ok", "a\U0001F600b"}}},
      {"nul", {{"ok", std::string("a\0b", 3)}}},
      {"escaped_backslash", {{"ok", "a\\ud800"}}},
      {"replacement", {{"ok", "a\uFFFD"}}},
      {"key", malformed},
  };
  const json& seen = h.reports["rows"];
  // Each row holds two outcomes, first without and then with 20000 characters of padding.
  // Comparing both with the same value is what shows that the size of a call does not change its
  // answer.
  for (const auto& [name, expected] : rows) {
    EXPECT_EQ(seen[name][0], expected) << name << " (small)";
    EXPECT_EQ(seen[name][1], expected) << name << " (large)";
  }
}

// Large arguments of plain values travel as a copy of their members rather than as JSON
// text: a command still gets what their JSON text gives at either size, a "__proto__" member
// included, the page's getters run as often as JSON runs them, and no setter or toJSON of
// the page is passed by.
TEST(Invoke, PlainArgumentsReadAsTheirJsonTextAtEverySize) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  const large = 'x'.repeat(20000);
  let gets = 0, sets = 0;
  Object.defineProperty(Object.prototype, 'trap', {set() { sets++; }, configurable: true});
  class Point { constructor() { this.x = 1; } }
  const rows = [
    ['flat', () => ({u: 5, n: -5, f: 1.5, big: 2 ** 64, z: -0, nan: NaN, inf: -Infinity, undef: undefined,
                     t: true, no: false, none: null, text: 'ü"\n\u2028😀', empty: '', nul: 'a\u0000b', 7: 'seven'})],
    ['proto_key', () => JSON.parse('{"__proto__": "p", "b": "c"}')],
    ['proto_object', () => JSON.parse('{"__proto__": {"q": 1}, "b": "c"}')],
    ['proto_nested', () => ({a: JSON.parse('{"__proto__": {"q": 1}}'), b: '__proto__'})],
    ['no_prototype', () => Object.assign(Object.create(null), {a: 'b'})],
    ['getter', () => ({get a() { gets++; return 'got'; }})],
    ['setter_on_prototype', () => ({trap: 'kept'})],
    ['instance', () => new Point()],
    ['hidden', () => Object.defineProperty({a: 1}, 'hidden', {value: 2, enumerable: false})],
    ['to_json', () => ({a: 1})],
  ];
  const out = [];
  for (const [name, make] of rows) {
    if (name === 'to_json') Object.prototype.toJSON = function () { return {via: 'toJSON', pad: this.pad}; };
    const big = make();
    Object.defineProperty(big, 'pad', {value: large, enumerable: true});
    const answers = [await outcome(api.core.invoke('kinds', make())), await outcome(api.core.invoke('kinds', big))];
    delete Object.prototype.toJSON;
    out.push([name, answers]);
  }
  delete Object.prototype.trap;
  await report('rows', {out, gets, sets});
})();
)JS");
  h.expected = {"rows"};
  // Two entries per row, in the order the page calls: the small one at 2 * i and the large one at
  // 2 * i + 1. The page awaits each call, so the order is fixed.
  std::vector<json> seen;
  h.commands = [&](webapp::Invocation& call) {
    if (call.command != "kinds") return false;
    seen.push_back(call.args);
    call.resolver.resolve(nullptr);
    return true;
  };
  h.setup = [] { return open_local("main", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);

  // What JSON text gives for each object: the non-enumerable member of "hidden" is left out,
  // "instance" keeps just its own field, and "proto_key" has an ordinary member called __proto__.
  // In "to_json" the page's toJSON replaces the whole object; it passes the padding on, so the
  // large call can still be recognised.
  const std::pair<const char*, json> rows[] = {
      {"flat", json::parse(R"({"u":5,"n":-5,"f":1.5,"big":18446744073709551616.0,"z":0,"nan":null,"inf":null,
                              "t":true,"no":false,"none":null,"text":"ü\"\n\u2028😀","empty":"",
                              "nul":"a\u0000b","7":"seven"})")},
      {"proto_key", {{"__proto__", "p"}, {"b", "c"}}},
      {"proto_object", {{"__proto__", {{"q", 1}}}, {"b", "c"}}},
      {"proto_nested", {{"a", {{"__proto__", {{"q", 1}}}}}, {"b", "__proto__"}}},
      {"no_prototype", {{"a", "b"}}},
      {"getter", {{"a", "got"}}},
      {"setter_on_prototype", {{"trap", "kept"}}},
      {"instance", {{"x", 1}}},
      {"hidden", {{"a", 1}}},
      {"to_json", {{"via", "toJSON"}}},
  };
  const json& seen_rows = h.reports["rows"]["out"];
  // Guards the indexing below. A refused call would not reach the handler, and each later row
  // would then be compared with the wrong entry.
  ASSERT_EQ(seen.size(), 2 * std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& [name, expected] = rows[i];
    EXPECT_EQ(seen_rows[i][0], name);
    EXPECT_EQ(seen_rows[i][1], json::parse(R"([{"ok":null},{"ok":null}])")) << name;
    json small = seen[2 * i], large = seen[2 * i + 1];
    ASSERT_TRUE(large.is_object()) << name;
    EXPECT_EQ(large["pad"].get<std::string>().size(), 20000u) << name;
    // The padding is the one intended difference between the two calls. Once it is removed, the
    // large arguments must match the small ones in full.
    large.erase("pad");
    EXPECT_EQ(small, expected) << name;
    EXPECT_EQ(large.dump(), small.dump()) << name;  // dump tells unsigned, signed and float apart
  }
  // The page builds the object twice, once for each size, and reading each must run its getter
  // once. A way of copying that looked at the member twice would give 3 or 4.
  EXPECT_EQ(h.reports["rows"]["gets"], 2);
  // The page puts a setter named trap on Object.prototype and sends an object with its own member
  // of that name. Copying by plain assignment onto an ordinary object would run the setter and
  // lose the member; a count of 0 and the arrived "kept" rule that out.
  EXPECT_EQ(h.reports["rows"]["sets"], 0);
}

TEST(InitScripts, BundleThenApplicationScriptsThenWindowScriptTopFrameOnly) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  await report('order', window.__order);
  window.addEventListener('message', e => report('frame', e.data));
  const frame = document.createElement('iframe');
  frame.src = 'frame.html';
  document.body.appendChild(frame);
})();
)JS");
  h.assets["/frame.html"] =
      "<!doctype html><script>parent.postMessage([typeof window.__order, typeof window.__LAYER_API__], '*');</script>";
  // Records the type of the page API at the moment it runs. "object" proves that the bundle was
  // there before it, where "undefined" would mean the order was wrong.
  static constexpr std::string_view app_script = "window.__order = [typeof window.__LAYER_API__, 'app'];";
  // The layer's own bundle listed again among the application scripts still comes first, once.
  h.extra_scripts = {webapp::page_api_bundle(), app_script};
  h.expected = {"order", "frame"};
  h.setup = []() -> std::expected<void, std::string> {
    auto spec = local_window("main", "index.html");
    // push works only if the application script has already created the array, so this line also
    // depends on the order under test. With the wrong order it would throw and the array would
    // lack its last two entries.
    spec.init_script = "window.__order.push('window', typeof window.__LAYER_API__.core.invoke);";
    auto w = webapp::build_window(spec);
    if (!w) return std::unexpected(w.error());
    return {};
  };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  EXPECT_EQ(h.reports["order"], json::array({"object", "app", "window", "function"}));
  // The frame is served from the same scheme as its parent but gets neither the bundle nor the
  // application script. It has no way to report by itself, so it posts what it saw to the top
  // page, which reports for it.
  EXPECT_EQ(h.reports["frame"], json::array({"undefined", "undefined"}));
}

TEST(Builtins, Queries) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  const call = (cmd, args) => outcome(api.core.invoke(cmd, args));
  const names = ['window|title_text', 'window|shown_now', 'window|has_frame', 'window|display_scale',
                 'window|x_server_display', 'window|x_window_number', 'window|light_or_dark',
                 'window|every_screen', 'webview|view_labels', 'webview|view_dimensions', 'app|release_version',
                 'app|reverse_domain_id', 'app|engine_version', 'app|several_windows_possible',
                 'resources|release_handle', 'tray|place_status_icon'];
  const out = {};
  for (const n of names) out[n] = await call('plugin:' + n, {rid: 1});
  out['content_dimensions'] = await call('plugin:window|content_dimensions', {});
  out['other_title'] = await call('plugin:window|title_text', {label: 'second'});
  out['missing_title'] = await call('plugin:window|title_text', {label: 'nobody'});
  out['bad_label'] = await call('plugin:window|title_text', {label: 5});
  out['app_data'] = await call('plugin:path|locate_base_folder', {directory: 'AppData', path: 'x/../y'});
  out['by_number'] = await call('plugin:path|locate_base_folder', {directory: 14});
  out['bad_dir'] = await call('plugin:path|locate_base_folder', {directory: 'Nowhere'});
  out['final_piece'] = await call('plugin:path|final_piece', {path: '/a/b.txt', ext: '.txt'});
  out['absolute'] = await call('plugin:path|starts_at_root', {path: 'rel'});
  await report('queries', out);
})();
)JS");
  h.expected = {"queries"};
  h.setup = []() -> std::expected<void, std::string> {
    auto spec = local_window("main", "index.html");
    spec.title = "Main title";
    spec.width = 640;
    spec.height = 480;
    auto w = webapp::build_window(spec);
    if (!w) return std::unexpected(w.error());
    // There is no asset for none.html, which is fine: this window is asked only for its title and
    // label. Being hidden, it also shows that the list of views and a lookup by label do not
    // depend on visibility.
    auto second = local_window("second", "none.html");
    second.title = "Second title";
    second.visible = false;
    auto s = webapp::build_window(second);
    if (!s) return std::unexpected(s.error());
    return {};
  };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  const json q = h.reports["queries"];
  EXPECT_EQ(q["window|title_text"], json({{"ok", "Main title"}}));
  EXPECT_EQ(q["window|shown_now"], json({{"ok", true}}));
  EXPECT_EQ(q["window|has_frame"], json({{"ok", true}}));
  // Holds for a display without scaling. The queries on x_server_display and x_window_number below
  // likewise expect the run to be on an X11 display.
  EXPECT_EQ(q["window|display_scale"], json({{"ok", 1}}));
  EXPECT_TRUE(q["window|x_server_display"]["ok"].is_string()) << q.dump();
  EXPECT_TRUE(q["window|x_window_number"]["ok"].is_number_unsigned()) << q.dump();
  // The theme depends on the desktop the test runs on, so either answer is accepted but nothing
  // else.
  EXPECT_TRUE(q["window|light_or_dark"]["ok"] == "light" || q["window|light_or_dark"]["ok"] == "dark");
  EXPECT_FALSE(q["window|every_screen"]["ok"].empty());
  EXPECT_EQ(q["webview|view_labels"]["ok"],
            json::array({{{"label", "main"}, {"windowLabel", "main"}}, {{"label", "second"}, {"windowLabel", "second"}}}));
  // The size asked for the window is that of its content: 640 by 480 comes back both for the
  // webview and for the window's inner area, with no share taken by the frame.
  EXPECT_EQ(q["webview|view_dimensions"]["ok"], json({{"width", 640}, {"height", 480}}));
  EXPECT_EQ(q["content_dimensions"]["ok"], json({{"width", 640}, {"height", 480}}));
  EXPECT_EQ(q["app|release_version"]["ok"], "3.4.5");
  EXPECT_EQ(q["app|reverse_domain_id"]["ok"], "test.webapp.layer");
  // Uses the version functions, which give the version of the library loaded at run time. The
  // header macros would give the one the test was built against, and the two may differ.
  EXPECT_EQ(q["app|engine_version"]["ok"],
            std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                std::to_string(webkit_get_micro_version()));
  EXPECT_EQ(q["app|several_windows_possible"]["ok"], true);
  EXPECT_EQ(q["resources|release_handle"], json({{"ok", nullptr}}));
  EXPECT_EQ(q["tray|place_status_icon"]["err"], "Command plugin:tray|place_status_icon not found");
  EXPECT_EQ(q["other_title"]["ok"], "Second title");
  EXPECT_EQ(q["missing_title"]["err"], "window not found");
  // A label of the wrong type is an error that names the argument and the command. It must not
  // fall back to the calling window, which is what a call without a label gets.
  EXPECT_EQ(q["bad_label"]["err"], "invalid args `label` for command `plugin:window|title_text`: expected a string");
  // Read when the test runs, because other tests in this process set XDG_DATA_HOME and do not
  // restore it. Without the variable the expected folder is .local/share in the home directory.
  const std::string data_home = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME")
                                                             : std::string(g_get_home_dir()) + "/.local/share";
  // The extra path is joined to the application's own folder and tidied, so x/../y ends as y. The
  // next check shows that the number 14 selects the same folder as the name AppData.
  EXPECT_EQ(q["app_data"]["ok"], data_home + "/test.webapp.layer/y");
  EXPECT_EQ(q["by_number"]["ok"], data_home + "/test.webapp.layer");
  EXPECT_EQ(q["bad_dir"]["err"], "unknown path: Nowhere");
  // The given ending is cut from the last piece: /a/b.txt with .txt leaves b.
  EXPECT_EQ(q["final_piece"]["ok"], "b");
  EXPECT_EQ(q["absolute"]["ok"], false);
}

// The layer answers the default sets of its plugins, less those of images, menus and tray
// icons, and refuses every other command of its plugins as not found.
TEST(Builtins, AnsweredAreTheDefaultSetsOfTheImplementedPlugins) {
  // Opening the inspector starts a web process of its own, so its toggle is left out here.
  const std::string skipped = "plugin:webview|flip_inspector";
  const std::set<std::string_view> unimplemented{"image", "menu", "tray"};
  json keys = json::array();
  std::map<std::string, bool> answered;
  for (const auto& plugin : webapp::builtin::plugins) {
    for (std::size_t i = 0; i < plugin.commands.size(); ++i) {
      const std::string key = builtin_key(plugin, plugin.commands[i]);
      if (key == skipped) continue;
      keys.push_back(key);
      // Relies on each plugin listing its default commands first in commands, so that an index
      // below defaults.size() means the command is in the default set. Reordering that list would
      // change what this test expects.
      answered[key] = i < plugin.defaults.size() && !unimplemented.contains(plugin.name);
    }
  }
  Harness h;
  // The list of keys is written into the script as a JSON literal, so the page calls exactly the
  // names collected here.
  h.assets["/index.html"] = page("const keys = " + keys.dump() + R"JS(;
(async () => {
  const out = {};
  for (const key of keys) out[key] = await outcome(api.core.invoke(key, {}));
  await report('sweep', out);
})();
)JS");
  h.expected = {"sweep"};
  h.setup = [] { return open_local("main", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  const json& sweep = h.reports["sweep"];
  // A key missing from the page's answer would read as null below and so look answered. Equal
  // sizes are checked first to exclude that.
  ASSERT_EQ(sweep.size(), answered.size());
  std::size_t answered_count = 0;
  for (const auto& [key, expect_answered] : answered) {
    const json& got = sweep[key];
    // Just this one message counts as unanswered. The sweep passes empty arguments, so a command
    // that complains about a missing argument has been found and counts as answered.
    const bool not_found = got.contains("err") && got["err"] == "Command " + key + " not found";
    EXPECT_EQ(not_found, !expect_answered) << key << " " << got.dump();
    answered_count += expect_answered;
  }
  // Pins the number of answered commands, without the inspector toggle skipped above. The loop
  // compares against the plugin table itself, so it would follow a change there silently; this
  // number has to be changed by hand when a default set grows or shrinks.
  EXPECT_EQ(answered_count, 52u);
}

TEST(Invoke, RefusedByLabel) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => { await report('echo', await outcome(api.core.invoke('echo', {}))); })();
)JS");
  h.expected = {"echo"};
  h.commands = test_commands;
  // The label game matches neither main nor peer-*, so echo is refused although the page is local.
  // The refusal still gets back because "report" is granted to any label.
  h.setup = [] { return open_local("game", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  EXPECT_EQ(h.reports["echo"]["err"],
            "echo not allowed on window \"game\", webview \"game\", URL: app-local://localhost/index.html");
}

TEST(Invoke, RefusedByOrigin) {
  Harness h;
  h.expected = {"echo", "href"};
  h.commands = test_commands;
  h.setup = [] {
    // The window has the label main, which echo is granted to, so the refusal below can come only
    // from the address of the document. The page asked for here has no asset and is replaced at
    // once by the remote one.
    auto w = webapp::build_window(local_window("main", "blank.html"));
    // The error type is written out in full because the lambda has no declared return type: both
    // returns must have the same one, and std::unexpected alone would not match the result of
    // with_webview().
    if (!w) return std::expected<void, std::string>(std::unexpected(w.error()));
    // A remote document without a server: its address is the base URI.
    return webapp::with_webview(*w, [](WebKitWebView* view) {
      const std::string html = page(R"JS(
(async () => {
  await report('href', location.href);
  await report('echo', await outcome(api.core.invoke('echo', {})));
})();
)JS");
      webkit_web_view_load_html(view, html.c_str(), "https://foreign.test/panel");
    });
  };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  EXPECT_EQ(h.reports["href"], "https://foreign.test/panel");
  EXPECT_EQ(h.reports["echo"]["err"],
            "echo not allowed on window \"main\", webview \"main\", URL: https://foreign.test/panel");
}

// The page posts to the channel directly, going past the bundle, once with a wrong key, once with
// none, once with an object and once with plain text. It then makes one genuine call and looks for
// traces of the key, and last lets an iframe try the channel.
TEST(Invoke, KeyAndFrames) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  const channel = window.webkit.messageHandlers.__layer_invoke__;
  const forged = '{"k":"0000","c":"echo","h":' + JSON.stringify(location.href) + '}';
  await report('forged', await channel.postMessage([forged, {}]));
  await report('no_key', await channel.postMessage(['{"c":"echo","h":"x"}', {}]));
  await report('not_ours', String(await channel.postMessage({c: 'echo'})));
  await report('text', await channel.postMessage(forged + '\n{}'));
  // No page object is ever handed the key: a toJSON on Object.prototype sees nothing.
  const seen = [];
  Object.prototype.toJSON = function () { seen.push(Object.keys(this)); return this; };
  await outcome(api.core.invoke('echo', {z: 1}));
  delete Object.prototype.toJSON;
  await report('leak', seen.some(keys => keys.includes('k')));
  await report('source', /[0-9a-f]{64}/.test(api.core.invoke.toString()));
  window.addEventListener('message', e => report(e.data.name, e.data.value));
  const frame = document.createElement('iframe');
  frame.src = 'frame.html';
  document.body.appendChild(frame);
})();
)JS");
  h.assets["/frame.html"] = R"HTML(<!doctype html><script>
(async () => {
  // Local pages have opaque origins: the frame talks to its parent by message.
  const report = (name, value) => parent.postMessage({name, value}, '*');
  await report('frame_api', typeof window.__LAYER_API__);
  const channel = window.webkit.messageHandlers.__layer_invoke__;
  await report('frame_call', await channel.postMessage(['{"k":"","c":"echo","h":' + JSON.stringify(location.href) + '}', {}]));
})();
</script>)HTML";
  h.expected = {"forged", "no_key", "not_ours", "text", "leak", "source", "frame_api", "frame_call"};
  // Counts the echo calls that reach the handler. The refusals seen by the page are not enough by
  // themselves, since a call could be carried out and still be answered with an error.
  int echoes = 0;
  h.commands = [&](webapp::Invocation& call) {
    if (call.command == "echo") ++echoes;
    return test_commands(call);
  };
  h.setup = [] { return open_local("main", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  // What the channel itself answers, before the bundle turns it into a rejected promise: a 0
  // followed by the message as JSON text.
  const std::string refused = "0\"call refused: the page API key does not match\"";
  EXPECT_EQ(h.reports["forged"], refused);
  EXPECT_EQ(h.reports["no_key"], refused);
  // A message that is neither a list nor text is answered with undefined, which the page turns
  // into a string so that it can be reported.
  EXPECT_EQ(h.reports["not_ours"], "undefined");
  EXPECT_EQ(h.reports["text"], refused);
  // While the genuine call runs, Object.prototype has a toJSON that notes the members of any
  // object it is called on. None of these may include the key's member k.
  EXPECT_EQ(h.reports["leak"], false);
  EXPECT_EQ(h.reports["source"], false);
  EXPECT_EQ(h.reports["frame_api"], "undefined");
  EXPECT_EQ(h.reports["frame_call"], refused);
  EXPECT_EQ(echoes, 1);  // only the bundle's own call got through
}

TEST(Events, NativeToPageAndPageToPage) {
  Harness h;
  h.assets["/listener.html"] = page(R"JS(
(async () => {
  const seen = [];
  await api.event.listen('test://tick', e => {
    seen.push(e.payload);
    if (seen.length === 2) report('ticks', {seen, event: e.event});
  });
  await api.event.listen('test://hello', e => report('hello', e.payload));
  const bad = await outcome(api.event.listen('bad name!', () => {}));
  await report('bad_name', bad);
  await report('listening', true);
})();
)JS");
  h.assets["/speaker.html"] = page(R"JS(
(async () => {
  await report('speaker_ready', true);
})();
)JS");
  // The first five names come from the two pages. "native_saw" is added by a listener in this
  // test, so the run cannot end before native code has heard the page's event.
  h.expected = {"ticks", "hello", "bad_name", "listening", "speaker_ready", "native_saw"};
  std::optional<webapp::Window> speaker;
  // Atomic, so that the count does not depend on which thread the listener is called on.
  std::atomic<int> native_hello{0};
  const auto id = webapp::listen("test://hello", [&](const json& payload) {
    if (payload == json({{"from", "speaker"}})) ++native_hello;
  });
  int ready = 0;
  h.on_report = [&](const std::string& name) {
    if (name != "listening" && name != "speaker_ready") return;
    // Two reports are awaited, in either order: the listening page must have its listeners in
    // place and the speaking page must have its API loaded. An event sent earlier could miss its
    // listener and the run would wait for it until the watchdog.
    if (++ready < 2) return;
    // Native to page: emit from a worker and from the main thread.
    std::thread([] { EXPECT_TRUE(webapp::emit("test://tick", {{"n", 1}, {"s", "\u2028</script>"}}).has_value()); }).join();
    EXPECT_TRUE(succeeded(webapp::emit("test://tick", 2)));
    EXPECT_FALSE(webapp::emit("bad name", 1).has_value());
    // Page to page, through the speaker's own page API.
    EXPECT_TRUE(webapp::with_webview(*speaker, [](WebKitWebView* view) {
      webkit_web_view_evaluate_javascript(
          view, "window.__LAYER_API__.event.emit('test://hello', {from: 'speaker'})", -1, nullptr, nullptr,
          nullptr, nullptr, nullptr);
    }).has_value());
  };
  h.commands = [&](webapp::Invocation& call) {
    return test_commands(call);
  };
  h.setup = [&]() -> std::expected<void, std::string> {
    auto a = webapp::build_window(local_window("main", "listener.html"));
    if (!a) return std::unexpected(a.error());
    auto b = webapp::build_window(local_window("peer-speaker", "speaker.html"));
    if (!b) return std::unexpected(b.error());
    speaker = *b;
    return {};
  };
  // The in-process listener reports through the harness once the page has heard hello too.
  const auto reporter = webapp::listen("test://hello", [&](const json&) {
    // The reports belong to the main thread, so the entry is added there. The captured objects
    // live until after run() returns.
    webapp::run_on_main([&] {
      h.reports["native_saw"] = native_hello.load();
      // The harness looks for completion only when a page reports. This entry may be the last to
      // arrive, so the same check is needed here or nothing would end the run.
      bool all = true;
      for (const auto& e : h.expected) all = all && h.reports.contains(e);
      if (all) webapp::request_exit(0);
    });
  });
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  // Both listeners hold references to locals of this test, so they have to be gone before it
  // returns.
  webapp::unlisten(id);
  webapp::unlisten(reporter);
  // The worker's emit is queued to the main thread, the main thread's own is delivered at once.
  const json one = {{"n", 1}, {"s", "\u2028</script>"}};
  const json seen = h.reports["ticks"]["seen"];
  EXPECT_TRUE(seen == json::array({one, 2}) || seen == json::array({2, one})) << seen.dump();
  EXPECT_EQ(h.reports["ticks"]["event"], "test://tick");
  EXPECT_EQ(h.reports["hello"], json({{"from", "speaker"}}));
  EXPECT_EQ(h.reports["bad_name"]["err"], "invalid event name: bad name!");
  EXPECT_EQ(h.reports["native_saw"], 1);
}

// Every listener gets exactly the JSON value that was emitted, from the native side and
// from a page: a "__proto__" key stays a member and sets no prototype, and a listener that
// changes its value changes nothing for the next one.
TEST(Events, PayloadArrivesAsItsJson) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  const seen = {};
  const look = (e) => ({
    json: JSON.stringify(e.payload),
    own: e.payload !== null && typeof e.payload === 'object' &&
         Object.prototype.hasOwnProperty.call(e.payload, '__proto__'),
    plain: e.payload === null || typeof e.payload !== 'object' ||
           Object.getPrototypeOf(e.payload) === (Array.isArray(e.payload) ? Array.prototype : Object.prototype),
    percent: e.payload === null ? null : e.payload.percent === undefined ? null : e.payload.percent,
  });
  const done = () => {
    if (['native', 'ordered', 'page'].every((k) => seen[k] && seen[k].length === 2)) report('seen', seen);
  };
  for (const source of ['native', 'ordered', 'page']) {
    const event = 'test://' + source;
    seen[source] = [];
    await api.event.listen(event, (e) => {
      seen[source].push(look(e));
      if (e.payload && typeof e.payload === 'object') e.payload.changed = true;
      done();
    });
    await api.event.listen(event, (e) => { seen[source].push(look(e)); done(); });
  }
  await report('listening', true);
  await api.event.emit('test://page', JSON.parse('{"__proto__":{"percent":100},"n":[1,"x"]}'));
})();
)JS");
  h.expected = {"listening", "seen"};
  // Emits only once the page has all its listeners; the event from the page itself follows after
  // its report. Each of the three sources must then be heard by both listeners.
  h.on_report = [](const std::string& name) {
    if (name != "listening") return;
    const json forged = json::parse(R"({"__proto__":{"percent":100},"n":[1,"x"]})");
    EXPECT_TRUE(webapp::emit("test://native", forged).has_value());
    // z stands before __proto__ here, while plain json sorts its keys and would put __proto__
    // first. The text the page sees therefore shows whether the order was kept.
    EXPECT_TRUE(webapp::emit_ordered("test://ordered",
                                     nlohmann::ordered_json::parse(R"({"z":1,"__proto__":{"percent":100}})"))
                    .has_value());
  };
  h.commands = test_commands;
  h.setup = [] { return open_local("main", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);

  const json seen = h.reports["seen"];
  // percent is null when the payload has no such property, inherited ones included. Had __proto__
  // been taken as the prototype, the page would read 100 here, own would be false and plain would
  // be false too.
  const json native = json{{"json", R"({"__proto__":{"percent":100},"n":[1,"x"]})"}, {"own", true},
                           {"plain", true}, {"percent", nullptr}};
  const json ordered = json{{"json", R"({"z":1,"__proto__":{"percent":100}})"}, {"own", true},
                            {"plain", true}, {"percent", nullptr}};
  // Two equal entries, one per listener. The first listener adds a member called changed after
  // looking, so the second would show it in its JSON if both were handed the same object.
  EXPECT_EQ(seen["native"], json::array({native, native}));
  EXPECT_EQ(seen["page"], json::array({native, native}));
  EXPECT_EQ(seen["ordered"], json::array({ordered, ordered}));
}

TEST(Windows, RegistryAndOpsFromAnotherThread) {
  Harness h;
  h.assets["/index.html"] = page("report('loaded', location.href);");
  h.expected = {"loaded", "thread_done"};
  // Filled in by the driver thread without a lock and read here only after that thread has been
  // joined.
  std::map<std::string, std::string> results;
  std::thread driver;
  h.on_report = [&](const std::string& name) {
    if (name != "loaded") return;
    driver = std::thread([&] {
      auto w = webapp::find_window("main");
      results["found"] = w ? "yes" : "no";
      if (!w) return;
      auto dup = webapp::build_window(local_window("main", "index.html"));
      results["duplicate"] = dup ? "built" : dup.error();
      auto url_now = webapp::current_url(*w);
      results["url"] = url_now.value_or("error: " + url_now.error());
      results["size"] = webapp::set_size(*w, 500, 350) ? "ok" : "failed";
      // A new size is applied by the window system some time after set_size() returns, so the size
      // is polled for up to 100 times 50 ms, about five seconds. The last value seen is kept and
      // appears in the failure message.
      for (int i = 0; i < 100; ++i) {
        int width = 0, height = 0;
        (void)webapp::with_webview(*w, [&](WebKitWebView* view) {
          gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &width, &height);
        });
        results["size_now"] = std::to_string(width) + "x" + std::to_string(height);
        if (width == 500 && height == 350) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      results["center"] = webapp::center(*w) ? "ok" : "failed";
      results["maximize"] = webapp::maximize(*w) ? "ok" : "failed";
      results["unmaximize"] = webapp::unmaximize(*w) ? "ok" : "failed";
      results["fullscreen"] = webapp::set_fullscreen(*w, webapp::Fullscreen::On) ? "ok" : "failed";
      results["windowed"] = webapp::set_fullscreen(*w, webapp::Fullscreen::Off) ? "ok" : "failed";
      results["frameless"] = webapp::set_decorations(*w, webapp::Decorations::Off) ? "ok" : "failed";
      results["show"] = webapp::show(*w) ? "ok" : "failed";
      results["focus"] = webapp::set_focus(*w) ? "ok" : "failed";
      bool on_main = false;
      // on_main is a local read on the next line, so run_on_main() called from a worker must
      // return only after the function has run. The size query through with_webview() above
      // depends on the same.
      webapp::run_on_main([&] { on_main = webapp::on_main_thread(); });
      results["run_on_main"] = on_main ? "main" : "elsewhere";
      auto second = webapp::build_window(local_window("second", "index.html"));
      results["second"] = second ? second->label : second.error();
      if (second) {
        std::atomic<bool> destroyed{false};
        (void)webapp::on_window_event(*second, [&](webapp::WindowEvent e) {
          if (e == webapp::WindowEvent::Destroyed) destroyed = true;
        });
        results["close"] = webapp::close(*second) ? "ok" : "failed";
        // close() returning does not mean that the window is gone, so the thread waits up to about
        // five seconds for the Destroyed event. Only then is a use of the old handle sure to test
        // a window that no longer exists.
        for (int i = 0; i < 100 && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto gone = webapp::current_url(*second);
        results["after_close"] = gone ? "still there" : gone.error();
        results["after_close_show"] = webapp::show(*second) ? "ok" : webapp::show(*second).error();
      }
      // Written on the main thread, where the harness uses the same map. The exit is asked for
      // here because no page reports "thread_done", so the harness would not check for completion
      // again.
      webapp::run_on_main([&] {
        h.reports["thread_done"] = true;
        webapp::request_exit(0);
      });
    });
  };
  h.setup = [] { return open_local("main", "index.html"); };
  const auto code = h.run();
  // Comes before the ASSERT: leaving the test with a thread still joinable would end the whole
  // process, and the thread uses locals of this test. The check covers a run in which the page did
  // not load and no thread was started.
  if (driver.joinable()) driver.join();
  ASSERT_EQ(code.value_or(-1), 0) << missing(h);
  EXPECT_EQ(results["found"], "yes");
  EXPECT_EQ(results["duplicate"], "a window with label main already exists");
  EXPECT_EQ(results["url"], "app-local://localhost/index.html");
  for (const char* op : {"size", "center", "maximize", "unmaximize", "fullscreen", "windowed", "frameless", "show",
                         "focus"}) {
    EXPECT_EQ(results[op], "ok") << op;
  }
  EXPECT_EQ(results["size_now"], "500x350");
  EXPECT_EQ(results["run_on_main"], "main");
  EXPECT_EQ(results["second"], "second");
  EXPECT_EQ(results["close"], "ok");
  EXPECT_EQ(results["after_close"], "window not found");
  EXPECT_EQ(results["after_close_show"], "window not found");
}

TEST(Application, LastWindowClosedEndsWithZero) {
  Harness h;
  h.assets["/index.html"] = page("report('loaded', true);");
  // No page reports this name, so the harness does not ask for an exit and the code seen at the
  // end comes from the hook or from closing the last window.
  h.expected = {"never"};
  h.on_report = [](const std::string&) {
    auto w = webapp::find_window("main");
    ASSERT_TRUE(w.has_value());
    webapp::request_exit(7);  // an exit asked for before the last window closes keeps its code
    (void)webapp::close(*w);
  };
  h.setup = [] { return open_local("main", "index.html"); };
  EXPECT_EQ(h.run().value_or(-1), 7);

  // The same course without an exit being asked for: closing the last window ends the application
  // by itself, with 0. It also shows that a second application can run in the same process.
  Harness closed;
  closed.assets["/index.html"] = page("report('loaded', true);");
  closed.expected = {"never"};
  closed.on_report = [](const std::string&) { (void)webapp::close(*webapp::find_window("main")); };
  closed.setup = [] { return open_local("main", "index.html"); };
  EXPECT_EQ(closed.run().value_or(-1), 0);
}

TEST(Application, SetupFailureAndDataDirectories) {
  // mkdtemp() writes the name it chose over the X characters, so the template has to be a writable
  // array and not a pointer to a literal.
  char tmpl[] = "/tmp/webapp-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // Points the data and cache folders at the temporary directory, so the application leaves
  // nothing in the user's own. The variables stay set for later tests in this process.
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);

  Harness h;
  // An error from setup becomes the error of run() itself, in place of an exit code. The folder
  // checks below then show that both directories are made even when setup fails.
  h.setup = []() -> std::expected<void, std::string> { return std::unexpected(std::string("no main window")); };
  const auto result = h.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no main window");

  struct stat st{};
  EXPECT_EQ(stat((root + "/data/test.webapp.layer").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(stat((root + "/cache/test.webapp.layer").c_str(), &st), 0);

  webapp::AppSpec bad;
  // The identifier is used as a folder name below the data and cache homes. With "../escape" the
  // path would lead out of them, so it must be refused.
  bad.identifier = "../escape";
  bad.page_api = test_page_api();
  EXPECT_FALSE(webapp::run(std::move(bad)).has_value());

  // A page API name stands in script text as it is, so only a plain identifier is taken.
  for (const char* name : {"", "1st", "a-b", "a'b", "a b", "a.b", "a\nb", "\u00e9t\u00e9"}) {
    // Each bad name is tried once as the global and once as the channel, with the other one left
    // valid, so the message has to say which of the two was at fault.
    for (const bool global : {true, false}) {
      webapp::AppSpec spec;
      spec.identifier = "test.webapp.layer";
      spec.page_api = test_page_api();
      (global ? spec.page_api.global : spec.page_api.channel) = name;
      const auto refused = webapp::run(std::move(spec));
      ASSERT_FALSE(refused.has_value()) << name;
      EXPECT_EQ(refused.error(), std::string(global ? "invalid page API global name: " : "invalid page API channel name: ") + name);
    }
  }
}

TEST(Application, CookiesSurviveARestart) {
  char tmpl[] = "/tmp/webapp-cookies-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);

  // Two runs in one process stand for a restart: each builds a new application, and what they
  // share is the data folder set above. The html is captured by value because setup and the
  // webview callback each keep their own copy.
  const auto run_once = [](const char* script) {
    Harness h;
    h.expected = {"cookie"};
    const std::string html = page(script);
    h.setup = [html]() -> std::expected<void, std::string> {
      auto w = webapp::build_window(local_window("main", "blank.html"));
      if (!w) return std::unexpected(w.error());
      return webapp::with_webview(*w, [html](WebKitWebView* view) {
        webkit_web_view_load_html(view, html.c_str(), "https://foreign.test/panel");
      });
    };
    EXPECT_EQ(h.run().value_or(-1), 0) << missing(h);
    return h.reports["cookie"];
  };
  // max-age makes this a persistent cookie. One without an expiry would last for the session alone
  // and would not be expected in the second run.
  EXPECT_EQ(run_once("document.cookie = 'session=kept; max-age=3600; path=/'; report('cookie', document.cookie);"),
            "session=kept");
  EXPECT_EQ(run_once("report('cookie', document.cookie);"), "session=kept");
  struct stat st{};
  EXPECT_EQ(stat((root + "/data/test.webapp.layer/cookies.sqlite").c_str(), &st), 0);
}

// A load asked for while a clearing of website data runs starts only once the clearing has
// ended, so that it cannot carry what was being cleared; it is not lost either.
TEST(Windows, ALoadAskedForWhileClearingStartsAfterIt) {
  Harness h;
  h.assets["/first.html"] = page("document.cookie = 'session=old; max-age=3600; path=/'; report('first', location.href);");
  h.assets["/second.html"] = page("report('second', location.href); report('cookie', document.cookie);");
  h.expected = {"first", "second", "cookie"};
  std::optional<webapp::Window> main;
  std::string seen_after_navigate;
  h.on_report = [&](const std::string& name) {
    if (name != "first") return;
    const std::string first = h.reports["first"].get<std::string>();
    const std::string second = first.substr(0, first.rfind('/')) + "/second.html";
    // The order matters: the clearing has to be under way when the navigation is asked for,
    // because that overlap is what the test is about.
    ASSERT_TRUE(succeeded(webapp::clear_all_browsing_data(*main)));
    ASSERT_TRUE(succeeded(webapp::navigate(*main, second)));
    // Still on the main thread, so the clearing cannot have ended yet.
    seen_after_navigate = webapp::current_url(*main).value_or("");
  };
  h.setup = [&]() -> std::expected<void, std::string> {
    auto w = webapp::build_window(local_window("main", "first.html"));
    if (!w) return std::unexpected(w.error());
    main = *w;
    return {};
  };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  // Right after navigate() the window still shows the first page, so the load was held back. That
  // the second page reported at all shows that it was carried out later.
  EXPECT_EQ(seen_after_navigate, h.reports["first"].get<std::string>());
  EXPECT_NE(h.reports["second"].get<std::string>().find("/second.html"), std::string::npos);
  // The first page stored session=old. An empty value means that the second page was loaded after
  // the cookie had gone.
  EXPECT_EQ(h.reports["cookie"], "");
}

TEST(PathOps, Pure) {
  using namespace webapp::detail;
  // Edge cases: ".." at the root stays at the root, a leading ".." is kept, and the empty path
  // tidies to ".". A trailing slash is ignored, so a//b/ has the last piece b. A name that merely
  // starts with a dot, such as .bashrc, has no suffix.
  struct {
    const char* in;
    const char* normalized;
    const char* dir;
    const char* base;
    const char* ext;
  } cases[] = {
      {"/a/b/../c/./d.txt", "/a/c/d.txt", "/a/b/../c/.", "d.txt", ".txt"},
      {"a//b/", "a/b", "a", "b", ""},
      {"../x", "../x", "..", "x", ""},
      {"/..", "/", "/", "..", ""},
      {"", ".", ".", "", ""},
      {".bashrc", ".bashrc", ".", ".bashrc", ""},
      {"/", "/", "/", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tidied_path(c.in), c.normalized) << c.in;
    EXPECT_EQ(parent_folder_of(c.in), c.dir) << c.in;
    EXPECT_EQ(final_piece_of(c.in), c.base) << c.in;
    EXPECT_EQ(file_suffix_of(c.in), c.ext) << c.in;
  }
}

// A command sees its caller as the layer admitted it: the window's label and the calling
// document's own address.
TEST(Invoke, TheCallerIsTheAdmittedDocument) {
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  location.hash = 'moved';
  await report('echo', await outcome(api.core.invoke('echo', {})));
})();
)JS");
  h.expected = {"echo"};
  std::vector<std::pair<std::string, std::string>> callers;
  h.commands = [&](webapp::Invocation& call) {
    // Only echo gets here, since the harness keeps "report" to itself; hence the single entry
    // checked below.
    if (call.caller.document) callers.emplace_back(call.caller.window_label, call.caller.document->href());
    return test_commands(call);
  };
  h.setup = [] { return open_local("peer-1", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  ASSERT_EQ(callers.size(), 1u);
  // The page changes its fragment before it calls, and the address includes #moved. The caller is
  // therefore described as the document stands at the time of the call and not as the window was
  // first opened.
  EXPECT_EQ(callers[0], std::make_pair(std::string("peer-1"), std::string("app-local://localhost/index.html#moved")));
}

// A refused call has its arguments left unread: a value nested too deep to read is refused
// for its command, not as malformed.
TEST(Invoke, RefusedCallsAreNotRead) {
  // Both calls carry the same unreadable arguments and differ only in whether the command is
  // granted. Different errors show that access is decided first and that the arguments are read
  // after it.
  Harness h;
  h.assets["/index.html"] = page(R"JS(
(async () => {
  let deep = 1;
  for (let i = 0; i < 600; i++) deep = [deep];
  await report('ungranted', await outcome(api.core.invoke('never_granted', {deep, pad: 'x'.repeat(20000)})));
  await report('granted', await outcome(api.core.invoke('echo', {deep, pad: 'x'.repeat(20000)})));
})();
)JS");
  h.expected = {"ungranted", "granted"};
  h.commands = test_commands;
  h.setup = [] { return open_local("main", "index.html"); };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  EXPECT_EQ(h.reports["ungranted"]["err"],
            "never_granted not allowed on window \"main\", webview \"main\", URL: app-local://localhost/index.html");
  EXPECT_EQ(h.reports["granted"]["err"], "malformed call");
}

// Every window answers permission requests by its own policy, which is handed the committed
// document; a window without one denies everything.
TEST(Permissions, ByTheWindowsPolicyOnTheCommittedDocument) {
  Harness h;
  h.assets["/geo.html"] = page(R"JS(
(async () => {
  const geo = await new Promise(resolve => navigator.geolocation.getCurrentPosition(
      () => resolve('position'), e => resolve('error ' + e.code), {timeout: 8000}));
  await report(new URLSearchParams(location.search).get('w'), geo);
})();
)JS");
  h.expected = {"with", "without"};
  // The addresses handed to the policy of the first window. The second window has no policy, so it
  // must add nothing here.
  std::vector<std::string> judged;
  h.setup = [&judged]() -> std::expected<void, std::string> {
    // The query tells the shared page which name to report under. It also has to be part of the
    // address the policy sees.
    auto with = local_window("main", "geo.html?w=with");
    with.permission_policy = [&judged](WebKitPermissionRequest*, const url::Url* document) {
      judged.push_back(document ? document->href() : "(none)");
      return webapp::PermissionAnswer::Allow;
    };
    if (auto w = webapp::build_window(with); !w) return std::unexpected(w.error());
    if (auto w = webapp::build_window(local_window("peer-1", "geo.html?w=without")); !w)
      return std::unexpected(w.error());
    return {};
  };
  ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
  EXPECT_EQ(judged, std::vector<std::string>{"app-local://localhost/geo.html?w=with"});
  // Geolocation error 1 is "permission denied". A machine without a position source gives another
  // code, or a timeout after 8 seconds, and both are accepted because the permission itself was
  // given.
  EXPECT_NE(h.reports["with"], "error 1") << "allowed; the position itself may not come";
  EXPECT_EQ(h.reports["without"], "error 1");
}

// The developer-tools toggle is answered as the access table admits it; only an application
// that asks for developer tools gets the inspector.
TEST(Builtins, DeveloperToolsOnlyWhenTheApplicationAsksForThem) {
  for (const auto tools : {webapp::DeveloperTools::Off, webapp::DeveloperTools::On}) {
    SCOPED_TRACE(tools == webapp::DeveloperTools::On ? "on" : "off");
    Harness h;
    h.developer_tools = tools;
    h.assets["/index.html"] = page(R"JS(
(async () => { await report('toggle', await outcome(api.core.invoke('plugin:webview|flip_inspector'))); })();
)JS");
    h.expected = {"toggle"};
    bool extras = false;
    // Reads the setting from the live webview while its window still exists: the hook runs before
    // the harness asks for the exit.
    h.on_report = [&](const std::string&) {
      if (auto w = webapp::find_window("main")) {
        (void)webapp::with_webview(*w, [&](WebKitWebView* view) {
          extras = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
        });
      }
    };
    h.setup = [] { return open_local("main", "index.html"); };
    ASSERT_EQ(h.run().value_or(-1), 0) << missing(h);
    // The answer is the same with developer tools on and off, so a page cannot tell from it
    // whether an inspector is there; the webview setting checked below is what differs.
    EXPECT_EQ(h.reports["toggle"], json({{"ok", nullptr}}));
    EXPECT_EQ(extras, tools == webapp::DeveloperTools::On);
  }
}

// Scheme, host and port have to agree, while path and query play no part. A port that is the
// default for its scheme equals one left out, so a.test and a.test:443 match under https, but
// a.test:8443 does not.
TEST(Origins, DocumentAgainstWebviewAddress) {
  struct {
    const char* webview;
    const char* document;
    bool same;
  } cases[] = {
      {"https://a.test/x", "https://a.test/y?z", true},
      {"https://a.test/x", "https://a.test:443/", true},
      {"https://a.test/x", "https://b.test/x", false},
      {"https://a.test/x", "http://a.test/x", false},
      {"https://a.test/x", "https://a.test:8443/x", false},
      {"app-local://localhost/index.html", "app-local://localhost/other.html", true},
      {"https://a.test/", "app-local://localhost/index.html", false},
  };
  for (const auto& c : cases) {
    const auto a = url::parse(c.webview);
    const auto b = url::parse(c.document);
    ASSERT_TRUE(a && b) << c.webview << " " << c.document;
    EXPECT_EQ(webapp::detail::same_origin(*a, *b), c.same) << c.webview << " " << c.document;
  }
}

}  // namespace
