// The XDG folders: the base directories of the user and of the application, by name.
#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/webapp/internal.h"

namespace webapp::detail {
namespace {

std::string user_dir(GUserDirectory which, const char* fallback) {
  const char* d = g_get_user_special_dir(which);
  return d ? d : std::string(g_get_home_dir()) + "/" + fallback;
}

std::string executable_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return parent_folder_of(std::string_view(buf, static_cast<std::size_t>(n)));
}

constexpr std::string_view kDirectoryNames[] = {
    "Audio",  "Cache",     "Config",  "Data",      "LocalData",    "Document", "Download",
    "Picture", "Public",   "Video",   "Resource",  "Temp",         "AppConfig", "AppData",
    "AppLocalData", "AppCache", "AppLog", "Desktop", "Executable", "Font",     "Home",
    "Runtime", "Template"};

}  // namespace

std::string dir_from_env(const char* var, const char* fallback_under_home) {
  const char* value = std::getenv(var);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  std::string base = home && home[0] == '/' ? home : g_get_home_dir();
  return base + "/" + fallback_under_home;
}

std::optional<std::string> base_directory(std::string_view name, std::string_view identifier) {
  const std::string id(identifier);
  const std::string data = dir_from_env("XDG_DATA_HOME", ".local/share");
  const std::string config = dir_from_env("XDG_CONFIG_HOME", ".config");
  const std::string cache = dir_from_env("XDG_CACHE_HOME", ".cache");
  if (name == "Audio") return user_dir(G_USER_DIRECTORY_MUSIC, "Music");
  if (name == "Cache") return cache;
  if (name == "Config") return config;
  if (name == "Data" || name == "LocalData") return data;
  if (name == "Document") return user_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
  if (name == "Download") return user_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
  if (name == "Picture") return user_dir(G_USER_DIRECTORY_PICTURES, "Pictures");
  if (name == "Public") return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE, "Public");
  if (name == "Video") return user_dir(G_USER_DIRECTORY_VIDEOS, "Videos");
  if (name == "Resource") return executable_dir();
  if (name == "Temp") return std::string(g_get_tmp_dir());
  if (name == "AppConfig") return config + "/" + id;
  if (name == "AppData" || name == "AppLocalData") return data + "/" + id;
  if (name == "AppCache") return cache + "/" + id;
  if (name == "AppLog") return data + "/" + id + "/logs";
  if (name == "Desktop") return user_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
  if (name == "Executable") return dir_from_env("XDG_BIN_HOME", ".local/bin");
  if (name == "Font") return data + "/fonts";
  if (name == "Home") return std::string(g_get_home_dir());
  if (name == "Runtime") {
    const char* r = std::getenv("XDG_RUNTIME_DIR");
    if (r && r[0] == '/') return std::string(r);
    return std::nullopt;
  }
  if (name == "Template") return user_dir(G_USER_DIRECTORY_TEMPLATES, "Templates");
  return std::nullopt;
}

std::span<const std::string_view> base_directory_names() { return kDirectoryNames; }

}  // namespace webapp::detail
