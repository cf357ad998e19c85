#include <ctime>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "chat/endpoints.hpp"
#include "chat/kick.hpp"
#include "chat/server.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "net/https_client.hpp"

namespace chat::kick {

namespace {

using Json = nlohmann::json;
constexpr std::size_t body_limit = 262144;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::uint64_t> unsigned_of(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return value->get<std::uint64_t>();
}

using core::json::member;

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + static_cast<std::size_t>(j)];
      if (c == '=') {
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        v[j] = 0;
        ++pad;
      } else {
        if (pad > 0) return std::nullopt;
        v[j] = base64_value(c);
        if (v[j] < 0) return std::nullopt;
      }
    }
    const unsigned n = static_cast<unsigned>((v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
    // Canonical: the bits the padding leaves unused are zero.
    if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) return std::nullopt;
  }
  return out;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view t) {
  const auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > t.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      value = value * 10 + (t[i] - '0');
    }
    return value;
  };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
             second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || t[4] != '-' || t[7] != '-' ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1 || *day > month_days[*month - 1] || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month == 2 && *day == 29 && !leap) return std::nullopt;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= t.size() || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (*oh * 3600 + *om * 60) * (t[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

std::optional<Der> read_der(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  Der out;
  out.tag = static_cast<unsigned char>(bytes[0]);
  std::size_t length = static_cast<unsigned char>(bytes[1]);
  std::size_t at = 2;
  if (length >= 128) {
    const std::size_t count = length & 0x7F;
    if (count < 1 || count > 4 || bytes.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
    at = 2 + count;
  }
  if (length > bytes.size() - at) return std::nullopt;
  out.content = bytes.substr(at, length);
  out.rest = bytes.substr(at + length);
  return out;
}

bool verify_signature(std::string_view signed_bytes, std::string_view key_der, std::string_view signature) {
  const auto* p = reinterpret_cast<const unsigned char*>(key_der.data());
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key_der.size()));
  if (!key) return false;
  bool ok = false;
  const int bits = EVP_PKEY_get_bits(key);
  if (bits >= 2048 && bits <= 8192) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1) {
      ok = EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size()) == 1;
    }
    EVP_MD_CTX_free(context);
  }
  EVP_PKEY_free(key);
  return ok;
}

std::optional<std::string> KeyCache::key_from_answer(std::string_view body) {
  auto doc = core::json::parse(body);
  if (!doc) return std::nullopt;
  const Json* text = nullptr;
  if (const Json* data = member(doc->root(), "data"); data) text = member(*data, "public_key");
  if (!text || !text->is_string()) text = member(doc->root(), "public_key");
  if (!text || !text->is_string()) return std::nullopt;
  std::string joined;
  std::string_view rest = text->get_ref<const std::string&>();
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("-----")) joined += line;
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  auto der = decode_base64(joined);
  if (!der) return std::nullopt;
  auto outer = read_der(*der);
  if (!outer || outer->tag != 0x30 || !outer->rest.empty()) return std::nullopt;
  auto algorithm = read_der(outer->content);
  if (!algorithm) return std::nullopt;
  auto bits = read_der(algorithm->rest);
  if (!bits || bits->tag != 0x03 || bits->content.empty() || bits->content[0] != 0 || !bits->rest.empty()) {
    return std::nullopt;
  }
  return std::string(bits->content.substr(1));
}

std::optional<std::string> KeyCache::public_key(bool refresh) {
  std::lock_guard lock(mutex_);
  const auto age = std::chrono::steady_clock::now() - fetched_;
  if (key_ && age < (refresh ? std::chrono::seconds(60) : std::chrono::seconds(3600))) return key_;
  net::HttpsRequest request;
  request.url = std::string(endpoints::kick_api) + "/public-key";
  request.timeout = std::chrono::seconds(10);
  request.max_body_bytes = 65536;
  auto response = net::https_request(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto key = key_from_answer(response->body);
  if (!key) return std::nullopt;
  key_ = std::move(key);
  fetched_ = std::chrono::steady_clock::now();
  return key_;
}

ReplayCache::Seen ReplayCache::record(const std::string& id, const std::string& digest) {
  std::lock_guard lock(mutex_);
  for (const auto& [known, known_digest] : entries_) {
    if (known == id) return known_digest == digest ? Seen::repeat : Seen::conflict;
  }
  entries_.emplace_back(id, digest);
  while (entries_.size() > 2000) entries_.pop_front();
  return Seen::fresh;
}

void ReplayCache::forget(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == id; });
}

core::Status handle_chat_message(std::string_view body, runtime::Shared& shared) {
  auto doc = core::json::parse(body);
  if (!doc) return core::fail("invalid body");
  const Json& root = doc->root();
  const Json* broadcaster = member(root, "broadcaster");
  const auto broadcaster_id = unsigned_of(broadcaster ? member(*broadcaster, "user_id") : nullptr);
  if (!broadcaster_id) return core::fail("no broadcaster");
  const std::string channel_id = std::to_string(*broadcaster_id);
  auto access = shared.find_kick_access(channel_id);
  if (!access) return core::fail("no channel");
  const Json* message_id = member(root, "message_id");
  if (!message_id || !message_id->is_string()) return core::fail("no message id");
  const Json* sender = member(root, "sender");
  const auto sender_id = unsigned_of(sender ? member(*sender, "user_id") : nullptr);
  if (!sender_id) return core::fail("no sender");
  const Json* username = member(*sender, "username");
  if (!username || !username->is_string()) return core::fail("no user name");
  const Json* content = member(root, "content");
  if (!content || !content->is_string()) return core::fail("no content");
  Message m;
  m.platform = Platform::kick;
  m.channel_id = channel_id;
  m.channel_name = access->channel;
  m.message_id = message_id->get<std::string>();
  m.user_id = std::to_string(*sender_id);
  m.name = username->get<std::string>();
  m.text = content->get<std::string>();
  m.owner = m.user_id == channel_id;
  if (const Json* identity = member(*sender, "identity")) {
    if (const Json* badges = member(*identity, "badges"); badges && badges->is_array()) {
      for (const Json& badge : *badges) {
        const Json* type = member(badge, "type");
        if (type && *type == "moderator") m.moderator = true;
      }
    }
  }
  shared.accept_message(std::move(m), *access);
  return {};
}

net::Response handle_webhook(const net::Request& request, runtime::Shared& shared, KeyCache& keys,
                             ReplayCache& replays) {
  const net::Response rejected = server::respond(400, "text/plain", "Webhook rejected");
  // The later of repeated headers wins; missing ones are empty.
  const auto header = [&](std::string_view name) {
    std::string value;
    for (const auto& [key, v] : request.headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == b; })) {
        value = v;
      }
    }
    return value;
  };
  const std::string id = header("kick-event-message-id");
  const std::string timestamp = header("kick-event-message-timestamp");
  const std::string signature_text = header("kick-event-signature");
  const std::string type = header("kick-event-type");
  const std::string& body = request.body;
  if (id.empty() || id.size() > 128 || !is_clean_text(id) || signature_text.size() > 1500 || timestamp.size() > 64 ||
      body.size() > body_limit) {
    return rejected;
  }
  const auto sent = parse_rfc3339(timestamp);
  if (!sent) return rejected;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (*sent > now + 300 || *sent < now - 300) return rejected;
  const auto signature = decode_base64(signature_text);
  if (!signature) return rejected;
  const std::string signed_bytes = id + "." + timestamp + "." + body;
  auto key = keys.public_key(false);
  if (!key) return rejected;
  if (!verify_signature(signed_bytes, *key, *signature)) {
    key = keys.public_key(true);
    if (!key || !verify_signature(signed_bytes, *key, *signature)) return rejected;
  }
  const auto digest = core::digest::sha256(signed_bytes);
  const std::string digest_text(reinterpret_cast<const char*>(digest.data()), digest.size());
  switch (replays.record(id, digest_text)) {
    case ReplayCache::Seen::repeat: return server::respond(200, "text/plain", "Accepted");
    case ReplayCache::Seen::conflict: return rejected;
    case ReplayCache::Seen::fresh: break;
  }
  if (type == "chat.message.sent") {
    if (auto handled = handle_chat_message(body, shared); !handled) {
      replays.forget(id);  // Kick retries a refused delivery: let the retry in
      return rejected;
    }
  }
  return server::respond(200, "text/plain", "Accepted");
}

}  // namespace chat::kick
