#include "net/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace net {

Result<WsTarget> parse_ws_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(Error::invalid_url("not a URL: " + std::string(url)));
  const boost::urls::url_view& u = *parsed;
  WsTarget target;
  if (u.scheme_id() == boost::urls::scheme::ws) {
    target.port = 80;
  } else if (u.scheme_id() == boost::urls::scheme::wss) {
    target.secure = true;
    target.port = 443;
  } else {
    return std::unexpected(Error::invalid_url("unsupported scheme " + std::string(u.scheme()) + "://"));
  }
  if (u.has_userinfo()) return std::unexpected(Error::invalid_url("credentials in the URL are not supported"));
  switch (u.host_type()) {
    case boost::urls::host_type::ipv6: target.host = u.host_ipv6_address().to_string(); break;
    case boost::urls::host_type::ipvfuture: return std::unexpected(Error::invalid_url("unsupported address form"));
    default: target.host = u.host(); break;
  }
  if (target.host.empty()) return std::unexpected(Error::invalid_url("missing host"));
  if (u.has_port()) {
    const std::string_view text = u.port();
    unsigned long value = 0;
    for (char c : text) value = value > 65535 ? value : value * 10 + static_cast<unsigned long>(c - '0');
    if (text.empty() || value == 0 || value > 65535) return std::unexpected(Error::invalid_url("bad port " + std::string(text)));
    target.port = static_cast<std::uint16_t>(value);
  }
  target.resource = std::string(u.encoded_path());
  if (target.resource.empty()) target.resource = "/";
  if (u.has_query()) target.resource += "?" + std::string(u.encoded_query());
  return target;
}

std::string host_header(const WsTarget& target) {
  std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  if (target.port != (target.secure ? 443 : 80)) host += ":" + std::to_string(target.port);
  return host;
}

Result<RequestTarget> parse_request_target(std::string_view target) {
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return std::unexpected(Error::invalid_url("bad request target"));
  RequestTarget out;
  out.path = parsed->path();
  for (const auto& param : parsed->params()) out.query.emplace_back(param.key, param.has_value ? param.value : "");
  return out;
}

namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes a browser percent-encodes before the URL reaches the RFC 3986 parser.
bool needs_escape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
         c == '|' || c == '^';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_as_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  const auto invalid = [] { return std::unexpected(Error::invalid_url("not a URL")); };
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  // The scheme decides how the rest reads.
  const std::size_t colon = cleaned.find(':');
  if (colon == std::string::npos || colon == 0) return invalid();
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = lower(cleaned[i]);
    const bool ok = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return invalid();
    scheme += c;
  }
  const bool special = is_special(scheme);
  std::string rest = cleaned.substr(colon + 1);
  if (special) {
    // Up to the query, backslashes are slashes; any number of slashes may
    // lead to the host.
    const std::size_t end = rest.find_first_of("?#");
    for (std::size_t i = 0; i < std::min(end, rest.size()); ++i) {
      if (rest[i] == '\\') rest[i] = '/';
    }
    std::size_t slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    rest = "//" + rest.substr(slashes);
  }
  std::string escaped = scheme + ":";
  for (char c : rest) {
    if (needs_escape(static_cast<unsigned char>(c))) {
      static constexpr char digits[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += digits[static_cast<unsigned char>(c) >> 4];
      escaped += digits[static_cast<unsigned char>(c) & 15];
    } else {
      escaped += c;
    }
  }
  auto parsed = boost::urls::parse_uri(escaped);
  if (!parsed) return invalid();
  const boost::urls::url_view& u = *parsed;
  Url url;
  url.scheme = scheme;
  url.has_host = u.has_authority();
  if (u.has_userinfo()) {
    url.user = std::string(u.encoded_user());
    url.password = std::string(u.encoded_password());
  }
  if (url.has_host) {
    const std::string host(u.encoded_host());
    if (host.find('%') != std::string::npos) return invalid();  // no escapes in a host name
    for (char c : host) url.host += lower(c);
    if (special && url.host.empty() && scheme != "file") return invalid();
    if (u.has_port() && !u.port().empty()) {
      unsigned long value = 0;
      for (char c : u.port()) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return invalid();
      }
      if (default_port(scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
  } else if (special) {
    return invalid();
  }
  url.path = std::string(u.encoded_path());
  if (special && url.path.empty()) url.path = "/";
  if (u.has_query()) url.query = std::string(u.encoded_query());
  if (u.has_fragment()) url.fragment = std::string(u.encoded_fragment());
  return url;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host) {
    out += "//";
    if (!user.empty() || !password.empty()) {
      out += user;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(percent_decode(piece, true), std::string());
      } else {
        out.emplace_back(percent_decode(piece.substr(0, eq), true), percent_decode(piece.substr(eq + 1), true));
      }
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

std::string form_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(name) + "=" + form_encode(value);
  }
  return out;
}

}  // namespace net
