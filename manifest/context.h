#pragma once
// The application context: identity, switches, packaging values, window icon, local pages,
// page API scripts and command access, assembled once per run on a thread of its own.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/assets.h"
#include "manifest/capability.h"
#include "platform/webapp/webapp.h"

namespace manifest {

// The program's own version.
inline constexpr std::string_view package_version = "1.2.0";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // without the '-'
  std::string build_metadata;  // without the '+'
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

enum class SemVerError { Empty, BadNumber, LeadingZero, Overflow, BadPreRelease, BadBuildMetadata, TrailingText };

// major.minor.patch, then optionally "-" pre-release, then optionally "+" build metadata.
[[nodiscard]] std::expected<SemVer, SemVerError> parse_semver(std::string_view text);
[[nodiscard]] std::string_view semver_error_text(SemVerError error);

enum class GtkApplicationId { Off, FromIdentifier };
enum class GlobalPageApi { Off, On };

struct DiskImageLayout {
  int window_width = 660;
  int window_height = 400;
  int app_x = 180;
  int app_y = 170;
  int applications_link_x = 480;
  int applications_link_y = 170;
};

struct PackagingConfig {
  std::vector<std::string> icons;  // absolute paths in the build tree, in their order
  std::string release = "1";
  std::string minimum_system_version = "10.13";
  std::string minimum_mobile_system_version = "14.0";
  int minimum_sdk_level = 24;
  DiskImageLayout disk_image;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Application section: the layer opens no window by itself; no content security policy.
  std::vector<std::string> windows;
  std::optional<std::string> content_security_policy;
  GlobalPageApi global_page_api = GlobalPageApi::On;
  GtkApplicationId gtk_application_id = GtkApplicationId::Off;
  std::string frontend_dist;
  PackagingConfig packaging;
  std::map<std::string, std::string, std::less<>> plugins;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Context {
  ShellConfig config;
  PackageIdentity package;
  webapp::Icon window_icon;  // borrowed from constant storage
  std::shared_ptr<const EmbeddedAssetTable> assets;
  std::vector<std::string_view> global_api_scripts;  // exactly the page API bundle
  webapp::PageApiNames page_api_names;                 // what the bundle is written with
  CommandAuthority authority;
};

// The names of the page API on the program's pages: the global object and its channel.
[[nodiscard]] webapp::PageApiNames page_api_names();

// The default window icon, 32x32 RGBA, in constant storage.
[[nodiscard]] webapp::Icon window_icon();

// Fills out from the constants and the asset table. It has no failure result: a failure
// inside ends the process.
void build_app_context(Context& out, EmbeddedAssetTable assets);

// The hand-over between the context thread and main: written once by the thread, taken by
// main after the join.
struct ContextJoinSlot {
  std::mutex mutex;
  std::optional<Context> value;
};

struct ContextThreadClosure {
  EmbeddedAssetTable assets;
  std::shared_ptr<ContextJoinSlot> slot;
};

// Entry of the context thread: builds the context and stores it in the slot.
void context_thread_main(ContextThreadClosure closure);

// A copy of the identifier when the switch asks for it; none here.
[[nodiscard]] std::optional<std::string> gtk_application_id(const Context& context);
// Everything of the application spec that the context gives: identifier, product name,
// version, GTK application id, desktop id, page API names and scripts, local pages, access
// table and window icon. The handler and the setup hook are the shell's. The spec's asset provider keeps
// the context alive for as long as the application holds it.
void fill_app_spec(std::shared_ptr<const Context> context, webapp::AppSpec& spec);

// Ends the process at once with message on standard error and a failure status.
[[noreturn]] void fatal(std::string_view message);

}  // namespace manifest
