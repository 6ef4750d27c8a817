#pragma once
// The locale rules of the shell: the language of the window title and the boot language
// handed to the page, both read from the locale variables of the environment.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view english_title = "Electronics & PCB Design";
inline constexpr std::string_view persian_title = "الکترونیک و طراحی مدار چاپی";

// The locale variables as read from the environment; unset or not valid UTF-8 is absent.
struct LocaleVariables {
  std::optional<std::string> language{};     // LANGUAGE
  std::optional<std::string> lc_all{};       // LC_ALL
  std::optional<std::string> lc_messages{};  // LC_MESSAGES
  std::optional<std::string> lang{};         // LANG
};

// The variable's value, or none when it is unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_text_variable(const char* name);
[[nodiscard]] LocaleVariables read_locale_variables();

[[nodiscard]] bool is_persian_language(std::string_view text);
[[nodiscard]] std::string localized_product_title(const LocaleVariables& vars);
[[nodiscard]] std::string localized_product_title();

// The first of LC_ALL, LC_MESSAGES, LANG whose part before the first of "_.-@",
// lower-cased by the Unicode rules, is exactly 2 bytes; empty when none is.
[[nodiscard]] std::string boot_language(const LocaleVariables& vars);

}  // namespace shell
