#include "obs-mcp/redact.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace obs_mcp::redact {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool secret_query_name(std::string_view name) {
  const std::string lower = core::text::ascii_lower(name);
  for (std::string_view exact : {"key", "sig", "code", "streamid", "signature"}) {
    if (lower == exact) return true;
  }
  for (std::string_view part : {"token", "secret", "pass", "auth", "jwt", "session", "apikey", "api_key"}) {
    if (lower.find(part) != std::string::npos) return true;
  }
  return false;
}

// One '.'-separated part of a path segment that looks like a token.
bool token_like_part(std::string_view part) {
  if (part.size() < 16) return false;
  int digits = 0;
  int letters = 0;
  bool upper = false;
  bool lower = false;
  bool all_hex = true;
  bool dash_or_underscore = false;
  for (char c : part) {
    const bool allowed = is_ascii_letter(c) || is_digit(c) || c == '%' || c == '+' || c == '-' || c == '=' ||
                         c == '_' || c == '~';
    if (!allowed) return false;
    if (is_digit(c)) ++digits;
    if (is_ascii_letter(c)) ++letters;
    if (c >= 'A' && c <= 'Z') upper = true;
    if (c >= 'a' && c <= 'z') lower = true;
    if (!is_hex(c)) all_hex = false;
    if (c == '-' || c == '_') dash_or_underscore = true;
  }
  if (digits < 2 || letters < 2) return false;
  return (upper && lower) || all_hex || (digits >= 4 && !dash_or_underscore);
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty()) return false;
  for (char c : scheme) {
    if (!is_ascii_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool is_secret_key(std::string_view name) {
  const std::string lower = core::text::ascii_lower(name);
  for (std::string_view exact :
       {"key", "auth", "passwd", "apikey", "streamkey", "secretkey", "privatekey", "authorization"}) {
    if (lower == exact) return true;
  }
  for (std::string_view suffix : {"_key", "token", "secret", "password", "passphrase"}) {
    if (lower.ends_with(suffix)) return true;
  }
  return false;
}

std::string redact_segment(std::string_view segment) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = segment.find('.', start);
    const std::string_view part = segment.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (token_like_part(part)) return std::string(kMarker);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return std::string(segment);
}

std::pair<std::string, bool> redact_query(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = text.find('&', start);
    const std::string_view part = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t equals = part.find('=');
    if (equals != std::string_view::npos && equals + 1 < part.size() && secret_query_name(part.substr(0, equals))) {
      out.append(part.substr(0, equals + 1));
      out.append(kMarker);
      changed = true;
    } else {
      out.append(part);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return {out, changed};
}

std::optional<std::string> redact_url(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || !valid_scheme(text.substr(0, separator))) return std::nullopt;
  std::string_view rest = text.substr(separator + 3);
  std::optional<std::string_view> fragment;
  std::optional<std::string_view> query;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  std::string_view authority = rest;
  std::string_view path;
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash);
  }
  bool changed = false;
  std::string new_authority(authority);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    new_authority = std::string(kMarker) + std::string(authority.substr(at));
    changed = true;
  }
  std::string new_path;
  if (!path.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      const std::string_view segment =
          path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      std::string replaced = redact_segment(segment);
      if (replaced != segment) changed = true;
      new_path += replaced;
      if (slash == std::string_view::npos) break;
      new_path += '/';
      start = slash + 1;
    }
  }
  std::string new_query;
  std::string new_fragment;
  if (query) {
    auto [q, c] = redact_query(*query);
    new_query = std::move(q);
    changed = changed || c;
  }
  if (fragment) {
    auto [f, c] = redact_query(*fragment);
    new_fragment = std::move(f);
    changed = changed || c;
  }
  if (!changed) return std::nullopt;
  std::string out(text.substr(0, separator + 3));
  out += new_authority;
  out += new_path;
  if (query) out += "?" + new_query;
  if (fragment) out += "#" + new_fragment;
  return out;
}

void redact_value(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      nlohmann::json& member = it.value();
      if (is_secret_key(it.key())) {
        if (member.is_number() || (member.is_string() && !member.get_ref<const std::string&>().empty())) {
          member = std::string(kMarker);
          continue;
        }
        if (member.is_string() || member.is_null() || member.is_boolean()) continue;
      }
      redact_value(member);
    }
  } else if (value.is_array()) {
    for (nlohmann::json& element : value) redact_value(element);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find("://") == std::string::npos) return;
    if (auto replaced = redact_url(text)) value = std::move(*replaced);
  }
}

bool contains_marker(const nlohmann::json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find(kMarker) != std::string::npos;
  if (value.is_array() || value.is_object()) {
    for (const auto& element : value) {
      if (contains_marker(element)) return true;
    }
  }
  return false;
}

}  // namespace obs_mcp::redact
