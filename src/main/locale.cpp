/*
 * Turns the locale variables of the environment into two results: the window title, English or
 * Persian, and a two-byte boot language for the page. The variables are read into one
 * LocaleVariables record, and both results are computed from that record alone, so a test can pass
 * in its own. The two rules differ: the title trims white space, heeds LANGUAGE and treats the C
 * locale as English, while the boot language takes the first value whose prefix fits.
 */
#include "src/main/locale.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "platform/text/utf8.h"

namespace shell {
namespace {

// Lower case and at most 3 bytes, as is_persian_language folds ASCII case and rejects longer
// prefixes before comparing.
constexpr std::array<std::string_view, 5> persian_codes{"fa", "fas", "per", "pes", "prs"};

// The first entry of LANGUAGE that is not empty after trimming, if any.
std::optional<std::string_view> first_language_entry(std::string_view language) {
  std::string_view rest = text::trim_white_space(language);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = text::trim_white_space(rest.substr(0, colon));
    // For " : en : fa" the first piece trims to nothing and is skipped, so en is returned.
    if (!entry.empty()) return entry;
    if (colon == std::string_view::npos) return std::nullopt;
    rest = rest.substr(colon + 1);
  }
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> read_text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

LocaleVariables read_locale_variables() {
  return LocaleVariables{
      .language = read_text_variable("LANGUAGE"),
      .lc_all = read_text_variable("LC_ALL"),
      .lc_messages = read_text_variable("LC_MESSAGES"),
      .lang = read_text_variable("LANG"),
  };
}

bool is_persian_language(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return false;
  const std::string_view prefix = trimmed.substr(0, trimmed.find_first_of("-.@_"));
  // Keeps the loop below inside the 3-byte buffer; farsi, with 5 bytes, leaves here.
  if (prefix.size() > 3) return false;
  std::array<char, 3> lower{};
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view folded(lower.data(), prefix.size());
  for (std::string_view code : persian_codes)
    if (folded == code) return true;
  return false;
}

std::string localized_product_title(const LocaleVariables& vars) {
  std::optional<std::string_view> locale;
  for (const auto* candidate : {&vars.lc_all, &vars.lc_messages, &vars.lang}) {
    if (!*candidate) continue;
    const std::string_view trimmed = text::trim_white_space(**candidate);
    if (!trimmed.empty()) {
      locale = trimmed;
      break;
    }
  }
  // Decided before LANGUAGE is consulted: with LANG=C the title stays English even if LANGUAGE=fa.
  // The comparison is case-sensitive, so c.UTF-8 lets LANGUAGE decide.
  if (!locale || *locale == "C" || *locale == "POSIX" || locale->starts_with("C."))
    return std::string(english_title);
  std::string_view language = *locale;
  if (vars.language)
    if (auto entry = first_language_entry(*vars.language)) language = *entry;
  return std::string(is_persian_language(language) ? persian_title : english_title);
}

std::string localized_product_title() { return localized_product_title(read_locale_variables()); }

std::string boot_language(const LocaleVariables& vars) {
  for (const auto* value : {&vars.lc_all, &vars.lc_messages, &vars.lang}) {
    if (!*value) continue;
    const std::string_view text = **value;
    const std::string lowered = unicode_lower(text.substr(0, text.find_first_of("_.-@")));
    // Counts bytes after lower-casing; ckb has 3, so the next variable is tried.
    if (lowered.size() == 2) return lowered;
  }
  return {};
}

}  // namespace shell
