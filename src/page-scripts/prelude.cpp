/*
 * Builds the script text that a window runs before its pages: assignments of the page globals,
 * followed by the embedded bridge script. Values pass through quote_script_string, which decodes
 * UTF-8 one code point at a time and either copies it or writes an escape. The bridge text comes
 * last, so the globals are already set when it runs.
 */
#include "src/page-scripts/prelude.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "platform/text/utf8.h"

namespace page_scripts {

namespace detail {
// A const at namespace scope has internal linkage by default; extern lets this name refer to a
// definition in another translation unit.
extern const std::string_view bridge_text;
}

namespace {

// Control, format, private-use, surrogate and unassigned code points, the line and
// paragraph separators, and every space but the plain one.
bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == 0x20;
    default:
      return true;
  }
}

void append_code_point_escape(std::string& out, UChar32 c) {
  static constexpr char digits[] = "0123456789abcdef";
  // Digits are produced lowest first and read out backwards, without leading zeros: 0x200c is
  // stored as c, 0, 0, 2.
  char hex[8];
  int n = 0;
  auto v = static_cast<std::uint32_t>(c);
  do {
    hex[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out += "\\u{";
  while (n > 0) out += hex[--n];
  out += '}';
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string quote_script_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto sequence = text::decode_utf8(text, i);
    // Malformed input advances by the length of the error, so decoding resumes after it.
    i += sequence ? sequence->length : sequence.error().length;
    const bool invalid = !sequence;
    const auto c = static_cast<UChar32>(invalid ? U'\uFFFD' : sequence->scalar);
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case 0:
        // "\0" before a digit would read as a legacy octal escape.
        out += (i < text.size() && is_ascii_digit(text[i])) ? "\\x00" : "\\0";
        continue;
      default:
        break;
    }
    // Combining marks are escaped so that none attaches to the character before it, such as the
    // opening quote.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || !is_printable(c)) {
      append_code_point_escape(out, c);
    } else if (invalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string main_window_prelude(std::string_view start_url, std::string_view boot_language) {
  std::string out = "window.__PX_PANEL_URL=";
  out += quote_script_string(start_url);
  out += ";\nwindow.__PX_BOOT_LANG=";
  out += quote_script_string(boot_language);
  out += ";\n";
  out += detail::bridge_text;
  return out;
}

std::string secondary_window_prelude(std::string_view panel_url) {
  std::string out = "window.__PX_PANEL_URL=";
  out += quote_script_string(panel_url);
  out += ";\n";
  out += detail::bridge_text;
  return out;
}

std::string_view bridge_script() { return detail::bridge_text; }

}  // namespace page_scripts
