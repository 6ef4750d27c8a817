#pragma once
// The command access check: which windows and origins may call which commands.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace webapp {

// A shell-style wildcard pattern over a whole label (fnmatch(3), no flags).
struct LabelPattern {
  std::string source;
};

[[nodiscard]] bool label_matches(const LabelPattern& pattern, std::string_view label);

struct CallerOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::shared_ptr<const url::OriginPattern> pattern;  // set for Remote
};

struct CommandGrant {
  std::optional<std::string> scope_id;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  CallerOrigin origin;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct AccessTable {
  GrantTable command_grants;
  GrantTable command_denials;
  bool app_manifest_present = false;
};

// Who is calling: window and webview labels, and the page, or our own local scheme.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  const url::Url* page = nullptr;  // null: a local page of our own scheme
};

enum class AccessVerdict { Allowed, Denied, NotAllowed };

// Denials first, then grants; a call is allowed when one grant matches window (or webview)
// label and origin. No allocation.
[[nodiscard]] AccessVerdict check_access(const AccessTable& table, std::string_view key,
                                         const Caller& caller);

}  // namespace webapp
