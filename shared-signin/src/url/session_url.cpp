/*
 * Builds the hand-off address and the pieces it needs. session_url encodes the ticket and next
 * path but does not normalize the path, so a caller that holds a full address must run
 * normalize_next_path first.
 */
#include "shared-signin/src/url/session_url.h"

#include "platform/text/utf8.h"

namespace shared_signin {

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The unsigned type keeps b >> 4 within 0 to 15 for bytes above 0x7F; 0xC3 becomes %C3.
    const auto b = static_cast<unsigned char>(ch);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0x0F]);
    }
  }
  return out;
}

std::string normalize_next_path(std::string_view address) {
  std::string_view text = text::trim_white_space(address);
  if (const auto scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    text.remove_prefix(scheme_end + 3);
  }
  std::string result;
  const auto first = text.find_first_of("/?#");
  if (first == std::string_view::npos) {
    result = "/";
  } else if (text[first] == '/') {
    result = text.substr(first);
  } else {
    // The host ended at a query or fragment, so the root path is supplied: "host?x=1" becomes
    // "/?x=1".
    result = "/";
    result.append(text.substr(first));
  }
  // A scheme-relative "//host/..." would leave the origin. Browsers read a backslash as "/"
  // in an https address and skip tabs and line breaks, so "/\\host" and "/\t/host" would too.
  const auto slash_like = [](char c) {
    return c == '/' || c == '\\' || c == '\t' || c == '\n' || c == '\r';
  };
  // Result always starts with "/", so scanning begins at 1. For "/\t/x" end stops at 3 and two
  // characters go, leaving "/x"; later backslashes, as in "/a\b", stay.
  std::size_t end = 1;
  while (end < result.size() && slash_like(result[end])) ++end;
  result.erase(1, end - 1);
  return result;
}

std::string session_url(std::string_view base_url, std::string_view ticket, std::string_view next) {
  std::string out(base_url);
  out.append("/api/sso/session?ticket=");
  out.append(percent_encode(ticket));
  out.append("&next=");
  out.append(percent_encode(next));
  return out;
}

}  // namespace shared_signin
