#include "manifest/context.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "manifest/config.h"

namespace manifest {

namespace generated {
extern const std::uint8_t window_icon_rgba[4096];
}

namespace {

constexpr std::string_view product_name = "Pelix-vum";
constexpr std::string_view version_text = package_version;
constexpr std::string_view frontend_dist = "../dist-stub";
constexpr std::string_view authors = "Pelix";
constexpr std::string_view description = "Pelix desktop standalone \u2014 vum";
constexpr std::string_view package_name = "pelix_vum";
// The platform's pages and the desktop bridge reach the page API by this global.
constexpr std::string_view page_api_global = "__PELIX__";
constexpr std::string_view invoke_channel = "__pelix_invoke__";
constexpr std::string_view icon_dir = PELIX_DESKTOP_ICON_DIR;
constexpr std::array<std::string_view, 5> icon_files{"32x32.png", "128x128.png", "128x128@2x.png", "icon.png",
                                                     "icon.ico"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, SemVerError> parse_number(std::string_view& rest) {
  std::size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  if (n == 0) return std::unexpected(SemVerError::BadNumber);
  if (n > 1 && rest[0] == '0') return std::unexpected(SemVerError::LeadingZero);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto digit = static_cast<std::uint64_t>(rest[i] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::unexpected(SemVerError::Overflow);
    value = value * 10 + digit;
  }
  rest.remove_prefix(n);
  return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric ones without leading zeros
// where numeric_rule asks for it (pre-release, not build metadata).
enum class NumericRule { NoLeadingZero, Any };
bool valid_identifiers(std::string_view text, NumericRule rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('.', start);
    std::string_view id = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_identifier_char(c)) return false;
      if (!is_digit(c)) numeric = false;
    }
    if (rule == NumericRule::NoLeadingZero && numeric && id.size() > 1 && id[0] == '0') return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::expected<SemVer, SemVerError> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected(SemVerError::Empty);
  SemVer version;
  std::string_view rest = text;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (rest.empty() || rest[0] != '.') return std::unexpected(SemVerError::BadNumber);
      rest.remove_prefix(1);
    }
    auto value = parse_number(rest);
    if (!value) return std::unexpected(value.error());
    *parts[i] = *value;
  }
  if (!rest.empty() && rest[0] == '-') {
    const std::size_t end = rest.find('+');
    const std::string_view pre = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    if (!valid_identifiers(pre, NumericRule::NoLeadingZero)) return std::unexpected(SemVerError::BadPreRelease);
    version.pre_release = std::string(pre);
    rest.remove_prefix(1 + pre.size());
  }
  if (!rest.empty() && rest[0] == '+') {
    const std::string_view build = rest.substr(1);
    if (!valid_identifiers(build, NumericRule::Any)) return std::unexpected(SemVerError::BadBuildMetadata);
    version.build_metadata = std::string(build);
    rest = {};
  }
  if (!rest.empty()) return std::unexpected(SemVerError::TrailingText);
  return version;
}

std::string_view semver_error_text(SemVerError error) {
  switch (error) {
    case SemVerError::Empty: return "empty version";
    case SemVerError::BadNumber: return "expected major.minor.patch";
    case SemVerError::LeadingZero: return "leading zero in a version number";
    case SemVerError::Overflow: return "version number too large";
    case SemVerError::BadPreRelease: return "invalid pre-release part";
    case SemVerError::BadBuildMetadata: return "invalid build metadata";
    case SemVerError::TrailingText: return "unexpected text after the version";
  }
  return "invalid version";
}

webapp::PageApiNames page_api_names() {
  return {.global = std::string(page_api_global), .channel = std::string(invoke_channel)};
}

webapp::Icon window_icon() {
  return webapp::Icon{.width = 32, .height = 32, .rgba = std::span<const std::uint8_t>(generated::window_icon_rgba)};
}

void build_app_context(Context& out, EmbeddedAssetTable assets) {
  ShellConfig config;
  config.product_name = product_name;
  config.version = version_text;
  config.identifier = config::app_identifier;
  config.frontend_dist = frontend_dist;
  for (std::string_view file : icon_files) config.packaging.icons.push_back(std::string(icon_dir) + "/" + std::string(file));

  auto table = std::make_shared<const EmbeddedAssetTable>(std::move(assets));

  PackageIdentity package;
  package.name = product_name;
  auto version = parse_semver(version_text);
  if (!version) fatal("package version " + std::string(version_text) + ": " + std::string(semver_error_text(version.error())));
  package.version = std::move(*version);
  package.authors = authors;
  package.description = description;
  package.package_name = package_name;

  CommandAuthority authority = build_command_authority();

  out = Context{
      .config = std::move(config),
      .package = std::move(package),
      .window_icon = window_icon(),
      .assets = std::move(table),
      .global_api_scripts = {webapp::page_api_bundle()},
      .page_api_names = page_api_names(),
      .authority = std::move(authority),
  };
}

void context_thread_main(ContextThreadClosure closure) {
  Context context;
  build_app_context(context, std::move(closure.assets));
  {
    std::lock_guard lock(closure.slot->mutex);
    closure.slot->value.reset();
    closure.slot->value.emplace(std::move(context));
  }
  closure.slot.reset();
}

std::optional<std::string> gtk_application_id(const Context& context) {
  if (context.config.gtk_application_id == GtkApplicationId::FromIdentifier) return context.config.identifier;
  return std::nullopt;
}

void fill_app_spec(std::shared_ptr<const Context> context, webapp::AppSpec& spec) {
  spec.identifier = context->config.identifier;
  spec.product_name = context->config.product_name;
  spec.version = context->config.version;
  spec.gtk_application_id = gtk_application_id(*context);
  spec.desktop_id = context->config.identifier;
  spec.page_api = context->page_api_names;
  spec.page_api_scripts = context->global_api_scripts;
  spec.access = context->authority.access;
  spec.window_icon = context->window_icon;
  spec.developer_tools = config::developer_tools ? webapp::DeveloperTools::On : webapp::DeveloperTools::Off;
  spec.assets = webapp::AssetProvider{
      .get = [context](std::string_view key) { return get_asset(*context->assets, key); },
  };
}

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace manifest
