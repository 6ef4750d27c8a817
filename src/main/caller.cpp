#include "src/main/caller.h"

#include "platform/url/url.h"
#include "src/main/shell_main.h"

namespace shell {

bool is_own_app_address(std::string_view window_label, std::string_view page_address) {
  const auto app = url::parse(APP_URL);
  if (!app || !app->host) return false;
  const auto page = url::parse(page_address);
  if (!page) return false;
  if (page->scheme != "https") return false;
  if (!page->host || *page->host != *app->host) return false;
  return window_label == "main";
}

bool is_own_app_page(const webapp::Window& window) {
  const auto address = webapp::current_url(window);
  if (!address) return false;
  return is_own_app_address(window.label, *address);
}

}  // namespace shell
