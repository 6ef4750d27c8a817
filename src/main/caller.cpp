/*
 * Answers whether a call comes from the main window on the app's own host, with the address form
 * and the admitted-caller form both ending in is_own_app_url so that one rule decides.
 */
#include "src/main/caller.h"

#include "src/main/start_address.h"

namespace shell {

bool is_own_app_url(std::string_view window_label, const url::Url& page) {
  const auto app = url::parse(APP_URL);
  if (!app || !is_https_on_app_host(page, *app)) return false;
  return window_label == main_window_label;
}

bool is_own_app_address(std::string_view window_label, std::string_view page_address) {
  const auto page = url::parse(page_address);
  return page && is_own_app_url(window_label, *page);
}

bool is_own_app_page(const webapp::AdmittedCaller& caller) {
  return caller.document != nullptr && is_own_app_url(caller.window_label, *caller.document);
}

}  // namespace shell
