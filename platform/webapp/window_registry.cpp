// The window registry: a label names at most one window; windows are found by id or label.
#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {

// Null when there is no app or the id is unknown. The record stays owned by the map, so the
// pointer is good only while its entry exists.
detail::WindowRec* detail::find_rec(std::uint64_t id) {
  if (!app) return nullptr;
  const auto it = app->windows.find(id);
  return it == app->windows.end() ? nullptr : it->second.get();
}

// Walks the whole map, which is keyed by id; the first match will do because a label names at most
// one window.
detail::WindowRec* detail::find_rec_by_label(std::string_view label) {
  if (!app) return nullptr;
  for (auto& [id, rec] : app->windows) {
    if (rec->label == label) return rec.get();
  }
  return nullptr;
}

std::optional<detail::NativeWindow> detail::native_window(std::uint64_t id) {
  WindowRec* rec = find_rec(id);
  if (!rec) return std::nullopt;
  return NativeWindow{rec->window, rec->view};
}

std::vector<Window> detail::all_windows() {
  std::vector<Window> out;
  if (!app) return out;
  for (const auto& [id, rec] : app->windows) out.push_back(Window{rec->id, rec->label});
  return out;
}

// The lambda fills a local by reference, so this relies on call_on_main returning only after it
// has run.
std::optional<Window> find_window(std::string_view label) {
  std::optional<Window> result;
  detail::call_on_main([&] {
    if (detail::WindowRec* rec = detail::find_rec_by_label(label)) result = Window{rec->id, rec->label};
  });
  return result;
}

}  // namespace webapp
