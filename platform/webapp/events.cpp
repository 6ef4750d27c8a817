// Events: to the listeners of every webview and to in-process listeners.
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {
namespace {

// Carries an event from native code to two audiences. The emit functions check the name, post the
// webview half to the main thread, since WebKit may be used only there, and call in-process
// listeners directly on the emitting thread before returning. Those listeners sit in one table
// guarded by a mutex, while webviews are reached by running a script that calls the page's
// dispatch function.
struct Listener {
  std::string event;
  // Shared, so that a function removed while a dispatch is under way lives until that dispatch
  // lets go of it.
  std::shared_ptr<std::function<void(const nlohmann::json&)>> fn;
};

struct Listeners {
  // Guards both the counter and the map. The map is ordered by id, so listeners are called in the
  // order they were added.
  std::mutex mutex;
  ListenerId next = 1;
  std::map<ListenerId, Listener> by_id;
};

Listeners& listeners() {
  // Allocated once and not destroyed, so the table can still be used while other static objects
  // are torn down at exit.
  static auto* l = new Listeners;
  return *l;
}

// Explicit ranges keep the test independent of the locale and limit names to ASCII.
bool event_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!event_char(c)) return false;
  }
  return true;
}

std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) {
  if (!valid_event_name(event)) {
    return std::unexpected(std::string("invalid event name: ") + std::string(event));
  }
  std::string name(event);
  // The lambda captures copies, because it may run after the caller's name and payload are gone.
  detail::post_to_main([name, payload] { detail::dispatch_to_webviews(name, payload, nullptr); });
  detail::dispatch_to_listeners(event, payload);
  return {};
}

// Keeps the key order for pages only. Given the keys "b" then "a", a page receives them in that
// order, while in-process listeners get a plain json object, which sorts them.
std::expected<void, std::string> emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!valid_event_name(event)) {
    return std::unexpected(std::string("invalid event name: ") + std::string(event));
  }
  std::string name(event);
  // Invalid UTF-8 is replaced instead of throwing, and both audiences see the replacement because
  // the listeners' copy is parsed from this text.
  std::string text = payload.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  // Must be parsed before the next statement moves the text away.
  const nlohmann::json unordered = nlohmann::json::parse(text);
  detail::post_to_main([name, text = std::move(text)] { detail::dispatch_text_to_webviews(name, text, nullptr); });
  detail::dispatch_to_listeners(event, unordered);
  return {};
}

ListenerId listen(std::string_view event, std::function<void(const nlohmann::json&)> listener) {
  auto& l = listeners();
  std::lock_guard lock(l.mutex);
  const ListenerId id = l.next++;
  l.by_id.emplace(id, Listener{std::string(event),
                               std::make_shared<std::function<void(const nlohmann::json&)>>(
                                   std::move(listener))});
  return id;
}

// An unknown id is ignored. A dispatch that has already collected its listeners will still call
// the removed one.
void unlisten(ListenerId id) {
  auto& l = listeners();
  std::lock_guard lock(l.mutex);
  l.by_id.erase(id);
}

void detail::dispatch_to_listeners(std::string_view event, const nlohmann::json& payload) {
  // A snapshot: a listener added during the dispatch does not receive the current event.
  std::vector<std::shared_ptr<std::function<void(const nlohmann::json&)>>> matching;
  {
    auto& l = listeners();
    std::lock_guard lock(l.mutex);
    for (const auto& [id, entry] : l.by_id) {
      if (entry.event == event) matching.push_back(entry.fn);
    }
  }
  // Outside the lock, so a listener may listen or unlisten itself.
  for (const auto& fn : matching) (*fn)(payload);
}

void detail::dispatch_to_webviews(std::string_view event, const nlohmann::json& payload,
                                  const std::string* target_label) {
  // ASCII-only JSON: a valid script expression whatever the payload holds.
  dispatch_text_to_webviews(event, payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace),
                            target_label);
}

// Takes JSON text already serialized and a label, or null for all windows. It must run on the main
// thread. The script checks for the page's object and its dispatch function first, so a document
// without them ignores the event.
void detail::dispatch_text_to_webviews(std::string_view event, const std::string& payload_json,
                                       const std::string* target_label) {
  if (!app) return;
  const auto quoted = [](std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  // The payload goes as JSON text for the page to parse: read as a script it would be an
  // object literal, where a "__proto__" key sets the prototype instead of naming a member.
  const std::string script = "(function(p){p&&p.__dispatch&&p.__dispatch(" + quoted(event) + "," +
                             quoted(payload_json) + ")})(window." + app->spec.page_api.global + ")";
  for (const auto& [id, rec] : app->windows) {
    if (target_label && rec->label != *target_label) continue;
    // No callback is passed, so a script error in the page is not reported back to the sender.
    webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace webapp
