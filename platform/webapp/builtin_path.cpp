// The path plugin: POSIX path operations and the base folders by name.
#include <glib.h>

#include <string>
#include <vector>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {

// Works on paths as text: apart from asking for the current folder and the base folders, nothing
// here looks at the file system, so a symbolic link is not followed and a path need not exist.
// Small string functions do the splitting, and the command handlers wrap them by reading
// arguments, calling one and resolving with the result. The handlers that join pieces glue them
// with slashes first and leave doubled slashes, `.` and `..` to tidied_path.
std::string tidied_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  // The parts are views into the caller's path, so that text must stay alive until the output
  // string is built.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound includes size() so that the last piece is handled like the others; with "a/" the
  // final round starts at 2, finds an empty piece and skips it.
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      // A `..` cancels the named part before it, but not another `..`. At the root it is dropped,
      // and in a relative path it is kept: "/a/../../b" gives "/b", while "a/../../b" gives
      // "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Reached when a relative path cancels itself out, as "a/.." does.
  if (out.empty()) return ".";
  return out;
}

// Trailing slashes go first, so "/usr/lib/" gives "/usr" and not "/usr/lib". The size checks keep
// a lone "/" from being stripped to nothing.
std::string parent_folder_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // The cut can leave slashes of its own: "a//b" is cut to "a/" and then trimmed to "a".
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

std::string final_piece_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A path made only of slashes has been trimmed to "/" by now and has no last piece.
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string file_suffix_of(std::string_view path) {
  const std::string base = final_piece_of(path);
  // Without this check the last dot of ".." would count as the start of a suffix.
  if (base == "..") return "";
  const auto dot = base.rfind('.');
  // A leading dot marks a hidden file, not a suffix: ".profile" gives an empty string, "a.tar.gz"
  // gives ".gz".
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

namespace {

// One item that is not a string fails the whole list; an empty list is accepted.
std::expected<std::vector<std::string>, std::string> string_list(Invocation& call, std::string_view key) {
  auto raw = arg_raw(call, key);
  if (!raw) return std::unexpected(raw.error());
  std::vector<std::string> out;
  if (!raw->is_array()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                           "`: expected a list of strings");
  }
  for (const auto& item : *raw) {
    if (!item.is_string()) {
      return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                             "`: expected a list of strings");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

bool locate_base_folder(Invocation& call) {
  auto raw = arg_raw(call, "directory");
  if (!raw) return fail(call, raw);
  const auto names = base_directory_names();
  std::string name;
  if (raw->is_string()) {
    name = raw->get<std::string>();
  } else if (raw->is_number_integer() && raw->get<std::int64_t>() >= 1 &&
             raw->get<std::int64_t>() <= static_cast<std::int64_t>(names.size())) {
    // Numbers count from 1, so 1 picks names[0]; the range check above keeps the index inside the
    // list.
    name = names[raw->get<std::int64_t>() - 1];
  } else {
    call.resolver.reject("invalid args `directory` for command `" + call.command +
                         "`: expected a directory name");
    return true;
  }
  auto sub = arg_optional_string(call, "path");
  if (!sub) return fail(call, sub);
  auto dir = base_directory(name, current_app()->identifier);
  if (!dir) {
    call.resolver.reject("unknown path: " + name);
    return true;
  }
  std::string out = *dir;
  // The sub-path is appended even when it starts with a slash: "/home/u" and "/x" give
  // "/home/u/x". Without one, the folder is returned untidied.
  if (*sub && !(*sub)->empty()) out = tidied_path(out + "/" + **sub);
  call.resolver.resolve(out);
  return true;
}

bool absolute_from_pieces(Invocation& call) {
  auto paths = string_list(call, "paths");
  if (!paths) return fail(call, paths);
  char* cwd = g_get_current_dir();
  // GLib allocates the folder name for the caller, so it is copied here and then released with
  // g_free.
  std::string joined = cwd;
  g_free(cwd);
  for (const auto& p : *paths) {
    if (p.empty()) continue;
    // An absolute piece discards what came before it. From "/work", the pieces "a", "/b", "c" go
    // through "/work/a" and "/b" to "/b/c".
    joined = p.front() == '/' ? p : joined + "/" + p;
  }
  call.resolver.resolve(tidied_path(joined));
  return true;
}

bool tidy_path(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(tidied_path(*path));
  return true;
}

// Unlike absolute_from_pieces, a later piece with a leading slash does not start over: "a" and
// "/b" give "a/b". With no non-empty piece the answer is ".".
bool combine_pieces(Invocation& call) {
  auto paths = string_list(call, "paths");
  if (!paths) return fail(call, paths);
  std::string joined;
  for (const auto& p : *paths) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  call.resolver.resolve(tidied_path(joined));
  return true;
}

bool parent_folder(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(parent_folder_of(*path));
  return true;
}

bool file_suffix(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(file_suffix_of(*path));
  return true;
}

bool final_piece(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  auto ext = arg_optional_string(call, "ext");
  if (!ext) return fail(call, ext);
  std::string base = final_piece_of(*path);
  // The piece must be longer than the ending, so ".txt" with the ending ".txt" stays whole, while
  // "a.txt" becomes "a".
  if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext)) {
    base.resize(base.size() - (*ext)->size());
  }
  call.resolver.resolve(base);
  return true;
}

bool starts_at_root(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(!path->empty() && path->front() == '/');
  return true;
}

constexpr BuiltinEntry kPathCommands[] = {
    {"plugin:path|locate_base_folder", locate_base_folder},
    {"plugin:path|absolute_from_pieces", absolute_from_pieces},
    {"plugin:path|tidy_path", tidy_path},
    {"plugin:path|combine_pieces", combine_pieces},
    {"plugin:path|parent_folder", parent_folder},
    {"plugin:path|file_suffix", file_suffix},
    {"plugin:path|final_piece", final_piece},
    {"plugin:path|starts_at_root", starts_at_root},
};

}  // namespace

std::span<const BuiltinEntry> path_builtins() { return kPathCommands; }

}  // namespace webapp::detail
