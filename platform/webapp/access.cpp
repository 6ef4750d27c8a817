#include "platform/webapp/access.h"

#include <fnmatch.h>

#include <array>

namespace webapp {
namespace {

// fnmatch needs NUL-terminated texts; labels are short, so a stack copy avoids allocating.
bool fnmatch_view(const std::string& pattern, std::string_view label) {
  std::array<char, 256> buf;
  if (label.size() >= buf.size()) {
    return fnmatch(pattern.c_str(), std::string(label).c_str(), 0) == 0;
  }
  label.copy(buf.data(), label.size());
  buf[label.size()] = '\0';
  return fnmatch(pattern.c_str(), buf.data(), 0) == 0;
}

bool any_label_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (label_matches(p, label)) return true;
  }
  return false;
}

bool origin_matches(const CallerOrigin& origin, const Caller& caller) {
  if (origin.kind == CallerOrigin::Kind::Local) return caller.page == nullptr;
  if (caller.page == nullptr || !origin.pattern) return false;
  return url::matches(*origin.pattern, *caller.page);
}

bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  const bool label_ok = any_label_matches(grant.windows, caller.window_label) ||
                        any_label_matches(grant.webviews, caller.webview_label);
  return label_ok && origin_matches(grant.origin, caller);
}

bool any_grant_matches(const GrantTable& table, std::string_view key, const Caller& caller) {
  const auto it = table.find(key);
  if (it == table.end()) return false;
  for (const auto& grant : it->second) {
    if (grant_matches(grant, caller)) return true;
  }
  return false;
}

}  // namespace

bool label_matches(const LabelPattern& pattern, std::string_view label) {
  return fnmatch_view(pattern.source, label);
}

AccessVerdict check_access(const AccessTable& table, std::string_view key, const Caller& caller) {
  if (any_grant_matches(table.command_denials, key, caller)) return AccessVerdict::Denied;
  if (any_grant_matches(table.command_grants, key, caller)) return AccessVerdict::Allowed;
  return AccessVerdict::NotAllowed;
}

}  // namespace webapp
