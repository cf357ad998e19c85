#include "core/redact.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/text.hpp"

namespace core::redact {
namespace {

// Stream keys of the largest streaming service start with this; the rest is the secret.
constexpr std::string_view kStreamKeyPrefix = "live_";
constexpr std::size_t kMinStreamKeyChars = 13;

constexpr std::array<std::string_view, 3> kAuthPrefixes = {"Bearer ", "OAuth ", "X-Kivo-Token: "};

constexpr std::array<std::string_view, 11> kSecretQueryKeys = {
    "key",   "sig",       "code",         "auth",          "token",        "secret",
    "password", "signature", "access_token", "refresh_token", "client_secret"};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_word_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }
bool is_key_char(char c) { return is_ascii_alnum(c) || c == '_'; }
bool is_token_char(char c) {
  return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == '=' || c == '_' || c == '~';
}
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Byte length of the non-ASCII Unicode white space at `i`, or 0.
std::size_t unicode_space_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) len = 2, c = b0 & 0x1F;
  else if ((b0 & 0xF0) == 0xE0) len = 3, c = b0 & 0x0F;
  else return 0;  // four-byte sequences hold no white space
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < 0x80 || (len == 3 && c < 0x800)) return 0;  // overlong forms are not characters
  return core::text::is_unicode_space(c) ? len : 0;
}

// Pass 1 and 2 helper: replaces every non-overlapping occurrence of `needle`
// found in `haystack` (which has the same byte positions as `text`).
std::string replace_found(std::string_view text, std::string_view haystack, std::string_view needle,
                          std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = haystack.find(needle, pos)) != std::string_view::npos; pos = hit + needle.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(with);
  }
  out.append(text.substr(pos));
  return out;
}

std::string redact_auth_headers(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(prefix, pos)) != std::string_view::npos;) {
    const std::size_t start = hit + prefix.size();
    std::size_t end = start;
    while (end < text.size() && is_token_char(text[end])) ++end;
    out.append(text.substr(pos, start - pos));
    if (end > start) out.append(kRedacted);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// End of a query value starting at `i`: the first blank, "#", "&", quotation
// mark or white space, or the end of the text.
std::size_t query_value_end(std::string_view s, std::size_t i) {
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ' || c == '#' || c == '&' || c == '"' || c == '\'' || (c >= '\t' && c <= '\r')) return i;
    if (static_cast<unsigned char>(c) >= 0x80 && unicode_space_at(s, i) != 0) return i;
  }
  return i;
}

bool is_secret_query_key(std::string_view key) {
  if (key.empty() || key.size() > 13) return false;
  const std::string lowered = core::text::ascii_lower(key);
  return std::find(kSecretQueryKeys.begin(), kSecretQueryKeys.end(), lowered) != kSecretQueryKeys.end();
}

std::string redact_query_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t eq; (eq = text.find('=', copied)) != std::string_view::npos;) {
    std::size_t key_start = eq;
    while (key_start > 0 && is_key_char(text[key_start - 1])) --key_start;
    const bool after_separator = key_start > 0 && (text[key_start - 1] == '?' || text[key_start - 1] == '&');
    out.append(text.substr(copied, eq + 1 - copied));
    copied = eq + 1;
    // The value is measured only for secret keys, and then skipped, so each
    // byte is scanned a bounded number of times however many "=" there are.
    if (after_separator && is_secret_query_key(text.substr(key_start, eq - key_start))) {
      const std::size_t value_end = query_value_end(text, eq + 1);
      if (value_end > eq + 1) {
        out.append(kRedacted);
        copied = value_end;
      }
    }
    // Otherwise the next "=" may sit inside this value and is judged on its own.
  }
  out.append(text.substr(copied));
  return out;
}

void append_judged_word(std::string& out, std::string_view word) {
  if (word.starts_with(kStreamKeyPrefix)) {
    if (word.size() >= kMinStreamKeyChars) {
      out.append(kStreamKeyPrefix);
      out.append(kRedacted);
    } else {
      out.append(word);
    }
    return;
  }
  std::size_t chars = 0;
  bool all_hex = true, has_digit = false, has_letter = false;
  for (char c : word) {
    if (c == '-') continue;
    ++chars;
    all_hex = all_hex && is_hex_digit(c);
    has_digit = has_digit || (c >= '0' && c <= '9');
    has_letter = has_letter || (is_ascii_alnum(c) && !(c >= '0' && c <= '9'));
  }
  if ((chars >= 16 && all_hex) || (chars >= 24 && has_digit && has_letter)) out.append(kRedacted);
  else out.append(word);
}

std::string redact_key_like_words(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    if (is_word_char(text[i])) {
      while (j < text.size() && is_word_char(text[j])) ++j;
      append_judged_word(out, text.substr(i, j - i));
    } else {
      while (j < text.size() && !is_word_char(text[j])) ++j;
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

}  // namespace

void RedactSet::add(std::string_view secret) {
  const std::string_view trimmed = core::text::trim(secret);
  if (core::text::char_count(trimmed) < 4) return;
  if (std::find(secrets.begin(), secrets.end(), trimmed) != secrets.end()) return;
  secrets.emplace_back(trimmed);
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void RedactSet::set_profile(std::string_view folder) {
  if (!std::filesystem::path(folder).is_absolute()) return;
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  if (folder.size() >= 4) profile = std::string(folder);
}

std::string redact_text(const RedactSet& set, std::string_view text) {
  std::string out(text);

  for (const std::string& secret : set.secrets) {
    if (secret.empty() || out.find(secret) == std::string::npos) continue;
    out = replace_found(out, out, secret, kRedacted);
  }

  if (set.profile && !set.profile->empty()) {
    const std::string needle = core::text::ascii_lower(*set.profile);
    const std::string lowered = core::text::ascii_lower(out);
    if (lowered.find(needle) != std::string::npos) out = replace_found(out, lowered, needle, "~");
  }

  for (std::string_view prefix : kAuthPrefixes)
    if (out.find(prefix) != std::string::npos) out = redact_auth_headers(out, prefix);

  if (out.find('=') != std::string::npos) out = redact_query_values(out);

  return redact_key_like_words(out);
}

}  // namespace core::redact
