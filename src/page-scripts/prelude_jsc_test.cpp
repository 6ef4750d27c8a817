// The quoted strings read back by a real script engine, in strict mode.
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <unicode/unistr.h>

#include <string>

#include "src/page-scripts/prelude.h"

namespace page_scripts {
namespace {

using namespace std::string_literals;

// Globals set by one evaluate call remain for the next, because all of them run in the same
// context.
struct Engine {
  JSCContext* context = jsc_context_new();
  ~Engine() { g_object_unref(context); }

  // The value of a script expression as UTF-8 bytes, or the exception's text.
  std::string evaluate(const std::string& script, bool* threw) {
    JSCValue* value = jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context);
    *threw = exception != nullptr;
    std::string out;
    if (exception) {
      out = jsc_exception_get_message(exception);
      // Cleared so that a later evaluate does not find this exception again.
      jsc_context_clear_exception(context);
    } else if (jsc_value_is_string(value)) {
      // Read as counted bytes, since the value may contain NUL and a C string would end there.
      GBytes* bytes = jsc_value_to_string_as_bytes(value);
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      out.assign(data ? data : "", size);
      g_bytes_unref(bytes);
    } else {
      // Treated as a failure, so that an undefined global cannot pass for text.
      out = "<not a string>";
      *threw = true;
    }
    g_object_unref(value);
    return out;
  }
};

TEST(QuotedInEngine, Table) {
  Engine engine;
  // Literals such as "nul\0" "0" are split so that C++ does not take the digit into the octal
  // escape.
  const std::string texts[] = {
      "",
      "https://app.pelix.ir/app/vum?q=\"x\"&b=\\\t",
      "it's \"quoted\"",
      "line\nfeed\rreturn\ttab",
      "nul\0"s,
      "nul\0" "1 then digit"s,
      "nul\0" "0"s,
      "\0\0\0"s,
      "sep\u2028ara\u2029tors",
      "\u0301 starts with a mark",
      "\x01\x1f\x7f\u0085\u00a0\u200b\u200e\ufeff\ue000\u0378",
      "\U0001F600\U0001F469\u200D\U0001F4BB\u2764\ufe0f",
      "\u0627\u0644\u06a9\u062a\u0631\u0648\u0646\u06cc\u06a9 \u0648 \u0637\u0631\u0627\u062d\u06cc\u200c\u0647\u0627",
      "</script><!--",
  };
  for (const auto& text : texts) {
    bool threw = false;
    const std::string value = engine.evaluate("'use strict'; " + quote_script_string(text), &threw);
    EXPECT_FALSE(threw) << value;
    EXPECT_EQ(value, text) << quote_script_string(text);
  }
}

// All code points go into one literal, each followed by a digit that could be misread as part of
// an escape; 65, the letter A, is followed by 5. Surrogates are skipped because UTF-8 cannot
// encode them.
TEST(QuotedInEngine, EveryCodePointFollowedByADigit) {
  std::string text;
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    icu::UnicodeString(cp).toUTF8String(text);
    text += static_cast<char>('0' + cp % 10);
  }
  Engine engine;
  bool threw = false;
  const std::string value = engine.evaluate("'use strict'; " + quote_script_string(text), &threw);
  ASSERT_FALSE(threw) << value;
  // Compared as a bool, so a mismatch does not print several megabytes of text.
  EXPECT_TRUE(value == text);
}

TEST(QuotedInEngine, PreludeSetsTheGlobals) {
  Engine engine;
  bool threw = false;
  // The bare engine has no DOM, so the names the bridge needs while loading are stubbed. The
  // closing 'ok' gives evaluate the string it expects.
  engine.evaluate("var window = globalThis; window.addEventListener = function () {}; var URL = function () {}; 'ok'", &threw);
  ASSERT_FALSE(threw);
  const std::string start = "https://app.pelix.ir/app/vum?x=\"\\\t\u2028\0" "7"s;
  // The newline keeps 'ok' out of a line comment that might end the script.
  const std::string ran = engine.evaluate(main_window_prelude(start, "") + "\n;'ok'", &threw);
  ASSERT_FALSE(threw) << ran;
  EXPECT_EQ(engine.evaluate("window.__PX_PANEL_URL", &threw), start);
  EXPECT_EQ(engine.evaluate("window.__PX_BOOT_LANG", &threw), "");
  EXPECT_EQ(engine.evaluate("String(window.__PELIX_DESKTOP__) + String(window.__PELIX_DESKTOP_BRIDGE_INSTALLED__)", &threw),
            "truetrue");
}

}  // namespace
}  // namespace page_scripts
