/*
 * Parses text into a Url with one state machine and writes a Url back as text. parse cleans the
 * input into code points and walks a pointer over them; each turn of the loop handles one, and a
 * state steps the pointer back when the next state must see the same one again. Raw text gathers
 * in one shared buffer until a delimiter shows which part it was, so a state that hands over must
 * leave the buffer empty unless the next one needs it. serialize is the reverse, and origin calls
 * parse again for blob URLs.
 */
#include "platform/url/url.h"

#include "platform/text/utf8.h"
#include "platform/url/host.h"
#include "platform/url/percent_encoding.h"

namespace url {

namespace {

// The basic URL parser's states, named as the URL standard names them. The hostname state
// and the state-override paths only serve setters, which this parser does not offer.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Lies above the last Unicode code point, 0x10FFFF, so no decoded input can be mistaken for the
// end.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char32_t c) {
  return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Only a is lowered, so b has to be given in lower case already.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// The segment is tested after encoding, but the Path set leaves '%' alone, so "%2e" and "%2E"
// arrive here as typed.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// Whether the code points from `pointer` on start with a Windows drive letter.
bool starts_with_windows_drive_letter(const std::u32string& input, std::ptrdiff_t pointer) {
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  if (pointer < 0 || n - pointer < 2) return false;
  if (!is_ascii_alpha(input[pointer]) || (input[pointer + 1] != ':' && input[pointer + 1] != '|')) {
    return false;
  }
  if (n - pointer == 2) return true;
  const char32_t third = input[pointer + 2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

void copy_authority(Url& url, const Url& base) {
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.host_kind = base.host_kind;
  url.port = base.port;
}

void set_host(Url& url, Host host) {
  url.host = std::move(host.serialized);
  url.host_kind = host.kind;
}

// Continuation bytes have the form 10xxxxxx; counting the others gives one per code point, so the
// two bytes C3 A9 count as 1.
std::size_t code_point_length(std::string_view utf8) {
  std::size_t length = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++length;
  }
  return length;
}

// Decodes the input, strips leading and trailing C0 control or space, and removes every
// ASCII tab or newline.
std::u32string prepare_input(std::string_view bytes) {
  std::u32string decoded = text::decode_utf8_lossy(bytes);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && decoded[begin] <= 0x20) ++begin;
  while (end > begin && decoded[end - 1] <= 0x20) --end;
  std::u32string input;
  input.reserve(end - begin);
  // Both ends are already above 0x20 here, so dropping tabs and newlines inside cannot bring a new
  // space to either end. Inner spaces stay.
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  return input;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  if (has_opaque_path) return path.empty() ? std::string{} : path.front();
  std::string out;
  // Each segment brings its own leading slash, so {"a", ""} gives "/a/" and an empty list gives an
  // empty string.
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const { return serialize(*this); }

std::string Url::origin() const {
  if (scheme == "blob") {
    // Only the path is parsed, without the blob URL's query and fragment. An http or https result
    // does not come back into this branch, so the recursion is one level deep.
    std::expected<Url, ParseError> path_url = parse(pathname());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
      return path_url->origin();
    }
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  // File and every other scheme: an opaque origin.
  return "null";
}

std::string serialize(const Url& url, bool exclude_fragment) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      // The Userinfo set escapes ':' and '@' in both parts, so the separators written here cannot
      // be confused with their content.
      if (!url.password.empty()) out += ":" + url.password;
      out += '@';
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  // Without "/." a path starting with an empty segment would read back as a host.
  if (!url.host && !url.has_opaque_path && url.path.size() > 1 && url.path[0].empty()) {
    out += "/.";
  }
  out += url.pathname();
  if (url.query) out += "?" + *url.query;
  if (!exclude_fragment && url.fragment) out += "#" + *url.fragment;
  return out;
}

std::expected<Url, ParseError> parse(std::string_view raw_input, const Url* base) {
  const auto failure = std::unexpected(ParseError::Failure);
  const std::u32string input = prepare_input(raw_input);
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> char32_t { return i >= 0 && i < n ? input[i] : kEof; };

  Url url;
  State state = State::SchemeStart;
  std::string buffer;  // UTF-8
  bool at_sign_seen = false;
  bool inside_brackets = false;
  // Stays set over later '@' signs: in "u:p@q@h" the password becomes "p%40q".
  bool password_token_seen = false;

  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = at(pointer);
    // Taken before the switch, so it is stale once a state sets the scheme itself. Scheme and
    // Relative therefore ask url.is_special() again.
    const bool special = url.is_special();
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Steps back so that the loop's increment returns to this same code point and NoScheme
          // sees it. The same move is used wherever a state hands its code point on, and at the
          // end of the input it keeps the loop alive for another turn.
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base != nullptr && base->scheme == url.scheme) {
            // "https:d" against an https base is relative, while "http:d" against it reads "d" as
            // a host.
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.has_opaque_path = true;
            url.path.assign(1, std::string{});
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over from the first code point.
          buffer.clear();
          state = State::NoScheme;
          // The increment turns -1 into 0. Nothing but the buffer has been filled so far, so
          // "app/x" can be read again from its first letter.
          pointer = -1;
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // joined to it: "#x" on "data:a" gives "data:a#x".
        if (base == nullptr || (base->has_opaque_path && c != '#')) return failure;
        if (base->has_opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.path = base->path;
          url.has_opaque_path = true;
          url.query = base->query;
          url.fragment = std::string{};
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        // base is not null here: NoScheme refuses a missing base, and Scheme leads this way only
        // with a base of the same scheme.
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          // Starts from the base and takes away: "d" on "/a/b/c?q" drops the query and then "c",
          // which leaves "/a/b" for "d" to follow. An empty input keeps path and query.
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string{};
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string{};
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority(url, *base);
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The earlier '@' was part of the credentials after all. Escaped, it joins them: "a@b@h"
          // gives the username "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          // Bytes of the buffer one by one: encoding each byte of a code point's UTF-8
          // form is the same as encoding the code point.
          for (char byte : buffer) {
            // Only the first ':' separates; a later one is encoded into the password as "%3A".
            if (byte == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(password_token_seen ? url.password : url.username,
                                static_cast<unsigned char>(byte), EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return failure;
          // The buffer holds what followed the last '@', or the whole authority, and that text is
          // the host and port. Going back its length in code points plus one makes the increment
          // land on its first code point; the byte length would go too far back for a non-ASCII
          // host.
          pointer -= static_cast<std::ptrdiff_t>(code_point_length(buffer)) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          text::append_utf8(buffer, c);
        }
        break;

      case State::Host:
        // A ':' within brackets belongs to an IPv6 address: in "[::1]:81" only the one after ']'
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return failure;
          std::expected<Host, ParseError> host =
              parse_host(buffer, special ? HostFlavor::Special : HostFlavor::Opaque);
          if (!host) return failure;
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && buffer.empty()) return failure;
          std::expected<Host, ParseError> host =
              parse_host(buffer, special ? HostFlavor::Special : HostFlavor::Opaque);
          if (!host) return failure;
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          text::append_utf8(buffer, c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Checking after each digit keeps the total small: it is at most 65535 before the
              // next step and so at most 655359 after it, and cannot overflow however long the
              // number is.
              if (port > 65535) return failure;
            }
            // An absent default equals no number, so a scheme without one keeps whatever port is
            // given.
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return failure;
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = std::string{};
        url.host_kind = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.host_kind = base->host_kind;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string{};
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string{};
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(input, pointer)) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            url.host_kind = base->host_kind;
            if (!starts_with_windows_drive_letter(input, pointer) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          // Path takes the buffer over as it is, so it must not be cleared here.
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/" names a drive, not a host: the buffer becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string{};
            url.host_kind = HostKind::Empty;
            state = State::PathStart;
          } else {
            std::expected<Host, ParseError> host = parse_host(buffer, HostFlavor::Special);
            if (!host) return failure;
            if (host->serialized == "localhost") host = Host{HostKind::Empty, {}};
            set_host(url, std::move(*host));
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          text::append_utf8(buffer, c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string{};
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string{};
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // After a dot segment without a slash an empty segment is added, which keeps the closing
          // slash: "/a/b/.." becomes "/a/". With a slash, the next segment supplies it.
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            // Only a first segment can be a drive, so "/C|/x" becomes "/C:/x" while "/x/C|" is
            // left as it is.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string{};
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string{};
            state = State::Fragment;
          }
        } else {
          percent_encode_code_point(buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string{};
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string{};
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost as trailing space
          // when the URL is read back, so it is encoded.
          const char32_t next = at(pointer + 1);
          url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode_code_point(url.path[0], c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // Every way into this state sets the query to an empty string first, so it can be
          // dereferenced; the same holds for the fragment in Fragment.
          percent_encode_utf8(*url.query, buffer,
                              special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string{};
            state = State::Fragment;
          }
        } else {
          text::append_utf8(buffer, c);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode_code_point(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Tested after the switch, so that the states get to handle kEof. One that stepped back is
    // below n again, and the loop goes on until a state accepts the end.
    if (pointer >= n) break;
  }
  return url;
}

}  // namespace url
