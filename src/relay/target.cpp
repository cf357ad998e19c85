#include "relay/target.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "relay/address.hpp"

namespace relay {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// White space or a control character anywhere in the text; invalid UTF-8
// bytes count as control characters.
bool has_space_or_control(std::string_view text) {
  auto decoded = core::text::decode_utf8(text);
  if (!decoded) return true;
  for (char32_t c : *decoded)
    if (core::text::is_unicode_space(c) || is_control(c)) return true;
  return false;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == ':';
}

core::Result<std::uint16_t> parse_port(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  bool ok = !digits.empty();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || value > 65535) {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok || value == 0 || value > 65535) return core::fail("invalid port " + std::string(text));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

core::Result<ParsedTarget> parse_target(std::string_view url_in, std::string_view key_in) {
  const std::string_view url = core::text::trim(url_in);
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return core::fail(mask_url(url) + ": missing rtmp:// or rtmps://");
  const std::string scheme = core::text::ascii_lower(url.substr(0, sep));
  if (scheme != "rtmp" && scheme != "rtmps")
    return core::fail("unsupported scheme " + scheme + "://. Use rtmp:// or rtmps://.");
  ParsedTarget out;
  out.target.secure = scheme == "rtmps";
  std::string_view rest = url.substr(sep + 3);
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (authority.find('@') != std::string_view::npos)
    return core::fail("user names and passwords in the URL are not supported");

  std::string host;
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return core::fail("unterminated [ in the IPv6 address");
    const std::string_view inside = authority.substr(1, close - 1);
    if (!is_ipv6_literal(inside)) return core::fail("invalid IPv6 address [" + std::string(inside) + "]");
    host = std::string(inside);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return core::fail("invalid text after the IPv6 address");
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
      host = std::string(authority);
    } else {
      host = std::string(authority.substr(0, colon));
      port_text = authority.substr(colon + 1);
    }
    if (host.empty()) return core::fail("missing host name");
    if (!std::all_of(host.begin(), host.end(), host_char)) return core::fail("invalid host name " + host);
  }
  if (host.empty()) return core::fail("missing host name");
  if (port_text) {
    auto port = parse_port(*port_text);
    if (!port) return core::fail(port.error());
    out.target.port = *port;
  } else {
    out.target.port = out.target.secure ? 443 : 1935;
  }
  out.target.host = core::text::ascii_lower(host);

  if (has_space_or_control(path)) return core::fail("the URL path contains spaces or control characters");
  std::string_view stripped = path;
  while (stripped.starts_with('/')) stripped.remove_prefix(1);
  while (stripped.ends_with('/')) stripped.remove_suffix(1);
  if (stripped.empty())
    return core::fail(mask_url(url) + ": missing application name, as in rtmp://" + std::string(kExampleIngestHost) +
                      "/app");
  const auto split = stripped.find('/');
  std::string app(stripped.substr(0, split));
  std::optional<std::string> url_key;
  if (split != std::string_view::npos) url_key = std::string(stripped.substr(split + 1));

  const std::string_view key = core::text::trim(key_in);
  if (!key.empty()) {
    out.key = std::string(key);
    if (url_key) app += "/" + *url_key;
  } else if (url_key) {
    out.key = *url_key;
  } else {
    return core::fail("stream key missing. Add it in the Stream key field or at the end of the Server URL.");
  }
  if (has_space_or_control(out.key)) return core::fail("the stream key contains spaces or control characters");
  out.target.app = std::move(app);
  return out;
}

std::string mask_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return url.empty() ? std::string() : std::string("****");
  const auto slash = url.find('/', sep + 3);
  if (slash == std::string_view::npos) return std::string(url);
  std::size_t start = slash + 1;
  while (start < url.size() && url[start] == '/') ++start;
  const auto next = url.find('/', start);
  if (next == std::string_view::npos) return std::string(url);
  if (url.find_first_not_of('/', next) == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, slash)) + "/" + std::string(url.substr(start, next - start)) + "/****";
}

std::vector<std::string> collect_secrets(const Config& config) {
  std::vector<std::string> keys;
  auto add = [&](std::string key) {
    if (key.empty() || std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(std::move(key));
  };
  add(config.ingest_key);
  for (const Destination& d : config.destinations) {
    add(std::string(core::text::trim(d.key)));
    if (auto parsed = parse_target(d.url, d.key)) add(parsed->key);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return keys;
}

std::string mask_keys(std::string_view text, const std::vector<std::string>& keys) {
  std::string out(text);
  for (const std::string& key : keys) {
    if (key.empty() || out.find(key) == std::string::npos) continue;
    out = core::text::replace_all(out, key, "****");
  }
  return out;
}

std::string tc_url(const Target& target) {
  const std::string scheme = target.secure ? "rtmps" : "rtmp";
  const std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  const std::uint16_t default_port = target.secure ? 443 : 1935;
  if (target.port == default_port) return scheme + "://" + host + "/" + target.app;
  return scheme + "://" + host + ":" + std::to_string(target.port) + "/" + target.app;
}

bool is_refusal_code(std::string_view code) {
  for (std::string_view word : {"BadName", "Failed", "Rejected", "Error", "Invalid", "Denied", "Unpublish"})
    if (code.find(word) != std::string_view::npos) return true;
  return false;
}

std::string clean_server_text(std::string_view text) {
  const std::string valid = core::text::lossy_utf8(text);
  auto decoded = core::text::decode_utf8(valid);
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : decoded.value_or(std::u32string())) {
    if (is_control(c)) continue;
    core::text::append_utf8(out, c);
    if (++kept == 120) break;
  }
  return out;
}

}  // namespace relay
