#pragma once
// The one initialization script of every shell window: a prelude that sets the page
// globals, followed by the desktop bridge script.
#include <string>
#include <string_view>

namespace page_scripts {

// A script string literal, in double quotes, whose value is exactly text. Invalid UTF-8
// sequences are read as U+FFFD.
[[nodiscard]] std::string quote_script_string(std::string_view text);

// window.__PX_PANEL_URL=<start>; window.__PX_BOOT_LANG=<lang>; then the bridge script.
[[nodiscard]] std::string main_window_prelude(std::string_view start_url, std::string_view boot_language);

// window.__PX_PANEL_URL=<panel>; then the bridge script.
[[nodiscard]] std::string secondary_window_prelude(std::string_view panel_url);

// The desktop bridge script (speech bridge and scope guard), embedded at build time.
[[nodiscard]] std::string_view bridge_script();

}  // namespace page_scripts
