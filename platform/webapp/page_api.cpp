// The page API bundle: stored once in the program, written once per run with the call key and
// the names the application gives the page API.
#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {

namespace detail {
extern const char page_api_template[];
}

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view page_api_bundle() { return detail::page_api_template; }

bool detail::valid_page_api_name(std::string_view name) {
  if (name.empty() || ascii_digit(name.front())) return false;
  for (char c : name) {
    if (!ascii_letter(c) && !ascii_digit(c) && c != '_') return false;
  }
  return true;
}

std::string detail::write_page_api_bundle(const PageApiNames& names) {
  std::string text = page_api_template;
  replace_all(text, "@PAGE_API_GLOBAL@", names.global);
  replace_all(text, "@PAGE_API_CHANNEL@", names.channel);
  replace_all(text, "@CALL_KEY@", call_key());
  return text;
}

}  // namespace webapp
