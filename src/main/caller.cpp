#include "src/main/caller.h"

#include "src/main/shell_main.h"

namespace shell {

bool is_own_app_url(std::string_view window_label, const url::Url& page) {
  const auto app = url::parse(APP_URL);
  if (!app || !app->host) return false;
  if (page.scheme != "https") return false;
  if (!page.host || *page.host != *app->host) return false;
  return window_label == "main";
}

bool is_own_app_address(std::string_view window_label, std::string_view page_address) {
  const auto page = url::parse(page_address);
  return page && is_own_app_url(window_label, *page);
}

bool is_own_app_page(const webapp::AdmittedCaller& caller) {
  return caller.document != nullptr && is_own_app_url(caller.window_label, *caller.document);
}

}  // namespace shell
