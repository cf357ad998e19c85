#include "twitch/auth.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "core/credentials.hpp"
#include "core/json.hpp"
#include "net/url.hpp"
#include "twitch/browser.hpp"

namespace twitch::auth {
namespace {

Error failure(std::string message) { return Error{std::move(message), std::nullopt}; }

std::mutex& sign_in_lock() {
  static std::mutex lock;
  return lock;
}

struct Cache {
  std::mutex mutex;
  std::map<std::string, Tokens, std::less<>> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::string key_of(const std::filesystem::path& data_dir, std::string_view credential) {
  return data_dir.string() + '\n' + std::string(credential);
}

std::optional<Tokens> cached(const Client& client) {
  std::lock_guard lock(cache().mutex);
  const auto it = cache().entries.find(key_of(client.data_dir, client.credential));
  if (it == cache().entries.end()) return std::nullopt;
  return it->second;
}

void put_cached(const Client& client, const Tokens& tokens) {
  std::lock_guard lock(cache().mutex);
  cache().entries[key_of(client.data_dir, client.credential)] = tokens;
}

// The checks of a loaded record, in order.
Result<void> check(const Client& client, const Tokens& tokens) {
  if (tokens.client_id != client.client_id) {
    return std::unexpected(failure("The Client ID changed since you signed in. Sign in to Twitch again."));
  }
  if (tokens.access_token.empty() || tokens.access_token.size() > 4096 || !is_clean(tokens.access_token) ||
      tokens.refresh_token.size() > 4096 || !is_clean(tokens.refresh_token)) {
    return std::unexpected(failure("The stored Twitch sign-in is invalid. Sign in again."));
  }
  return {};
}

// What the credential store holds for the client: a record, a bare token, or
// a failure sentence.
struct Stored {
  std::optional<Tokens> record;
  std::optional<std::string> bare;
};

Result<Stored> read_stored(const Client& client) {
  auto text = core::credentials::unprotect(client.data_dir, client.credential);
  if (!text) return std::unexpected(failure("Not signed in to Twitch."));
  if (text->empty()) return std::unexpected(failure("The stored Twitch token is invalid."));
  if (text->front() != '{') {
    if (text->size() > 4096 || !is_clean(*text)) return std::unexpected(failure("The stored Twitch token is invalid."));
    return Stored{std::nullopt, std::move(*text)};
  }
  auto record = decode(*text);
  if (!record) return std::unexpected(failure("The stored Twitch sign-in is unreadable. Sign in again."));
  return Stored{std::move(record), std::nullopt};
}

}  // namespace

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string encode(const Tokens& tokens) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accessToken"] = tokens.access_token;
  out["refreshToken"] = tokens.refresh_token;
  out["expiresAt"] = tokens.expires_at;
  out["clientId"] = tokens.client_id;
  out["platform"] = tokens.platform;
  return out.dump();
}

std::optional<Tokens> decode(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  const Json& root = doc->root();
  Tokens tokens;
  const auto text_of = [&](const char* key, std::string& out, bool required) {
    const auto it = root.find(key);
    if (it == root.end()) return !required;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_of("accessToken", tokens.access_token, true) || !text_of("refreshToken", tokens.refresh_token, false) ||
      !text_of("clientId", tokens.client_id, true) || !text_of("platform", tokens.platform, false)) {
    return std::nullopt;
  }
  const auto expires = root.find("expiresAt");
  if (expires == root.end() || !expires->is_number_integer() ||
      (!expires->is_number_unsigned() && expires->get<std::int64_t>() < 0)) {
    return std::nullopt;
  }
  tokens.expires_at = expires->get<std::uint64_t>();
  return tokens;
}

Result<std::string> load_tokens(const Client& client) {
  std::lock_guard sign_in(sign_in_lock());
  std::optional<Tokens> record = cached(client);
  if (!record) {
    auto stored = read_stored(client);
    if (!stored) return std::unexpected(stored.error());
    if (stored->bare) return *stored->bare;
    record = std::move(stored->record);
  }
  if (auto ok = check(client, *record); !ok) return std::unexpected(ok.error());
  if (record->expires_at > unix_now() + 60) {
    put_cached(client, *record);
    return record->access_token;
  }
  if (record->refresh_token.empty()) return std::unexpected(failure("The Twitch sign-in expired. Sign in again."));
  auto answer = client.post_form("/oauth2/token", {{"client_id", record->client_id},
                                                   {"grant_type", "refresh_token"},
                                                   {"refresh_token", record->refresh_token}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status >= 200 && answer->status <= 299) {
    auto fresh = read_token_answer(answer->body, client.client_id, record->refresh_token);
    if (!fresh) return std::unexpected(fresh.error());
    if (auto saved = save_tokens(client, *fresh); !saved) return std::unexpected(saved.error());
    return fresh->access_token;
  }
  if (answer->status == 400 || answer->status == 401) {
    // Another program on this data folder (the window beside a broker) may
    // have refreshed the same sign-in a moment ago, which spent the refresh
    // token we sent: a newer stored record is used, not deleted.
    if (auto stored = read_stored(client); stored && stored->record && *stored->record != *record) {
      if (check(client, *stored->record) && stored->record->expires_at > unix_now() + 60) {
        put_cached(client, *stored->record);
        return stored->record->access_token;
      }
    }
    delete_sign_in(client);
    return std::unexpected(failure("The Twitch sign-in expired. Sign in again."));
  }
  return std::unexpected(Error{api_error(*answer).message, std::nullopt});
}

Result<void> save_tokens(const Client& client, const Tokens& tokens) {
  if (auto stored = core::credentials::protect(client.data_dir, client.credential, encode(tokens)); !stored) {
    return std::unexpected(failure(stored.error()));
  }
  put_cached(client, tokens);
  return {};
}

Result<Tokens> read_token_answer(const Json& body, const std::string& client_id, const std::string& fallback_refresh) {
  Tokens tokens;
  auto access = string_field(body, "access_token", 4096);
  if (!access) return std::unexpected(failure("Twitch sent no access token."));
  tokens.access_token = std::move(*access);
  tokens.refresh_token = fallback_refresh;
  if (body.is_object()) {
    const auto it = body.find("refresh_token");
    if (it != body.end() && it->is_string()) {
      tokens.refresh_token = it->get<std::string>();
      if (tokens.refresh_token.size() > 4096) return std::unexpected(failure("Twitch sent an invalid refresh token."));
    }
  }
  if (!is_clean(tokens.refresh_token)) return std::unexpected(failure("Twitch sent an invalid refresh token."));
  const auto expires = body.is_object() ? body.find("expires_in") : body.end();
  if (!body.is_object() || expires == body.end() || !expires->is_number_integer() ||
      (!expires->is_number_unsigned() && expires->get<std::int64_t>() < 0) || expires->get<std::uint64_t>() < 1 ||
      expires->get<std::uint64_t>() > 5'184'000) {
    return std::unexpected(failure("Twitch sent no token expiry."));
  }
  tokens.expires_at = unix_now() + expires->get<std::uint64_t>();
  tokens.client_id = client_id;
  tokens.platform = "twitch";
  return tokens;
}

void delete_sign_in(const Client& client) {
  forget_cached_tokens(client.data_dir, client.credential);
  (void)core::credentials::protect(client.data_dir, client.credential, "");
}

void forget_cached_tokens(const std::filesystem::path& data_dir, std::string_view credential) {
  std::lock_guard lock(cache().mutex);
  if (const auto it = cache().entries.find(key_of(data_dir, credential)); it != cache().entries.end()) {
    cache().entries.erase(it);
  }
}

void expire_cached_tokens(const Client& client) {
  std::lock_guard lock(cache().mutex);
  const auto it = cache().entries.find(key_of(client.data_dir, client.credential));
  if (it != cache().entries.end()) it->second.expires_at = 0;
}

bool has_sign_in(const Client& client) {
  if (cached(client)) return true;
  return core::credentials::unprotect(client.data_dir, client.credential).has_value();
}

Result<DeviceCode> start_device_sign_in(const Client& client, const std::vector<std::string>& scopes) {
  if (client.client_id.empty()) return std::unexpected(failure("Enter the Client ID of your Twitch application first."));
  bool ok = client.client_id.size() <= 64;
  for (char c : client.client_id) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!ok) return std::unexpected(failure("The Client ID should be letters and digits only."));
  std::string joined;
  for (const std::string& scope : scopes) joined += (joined.empty() ? "" : " ") + scope;
  auto answer = client.post_form("/oauth2/device", {{"client_id", client.client_id}, {"scopes", joined}});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(failure("Twitch refused the sign-in request: " + api_error(*answer).message +
                                   " Check that the Client ID belongs to an application with Client Type Public."));
  }
  DeviceCode code;
  auto uri = string_field(answer->body, "verification_uri", 512);
  if (!uri) return std::unexpected(failure("Twitch sent no activation page."));
  if (!uri->starts_with("https://") && !uri->starts_with("http://127.0.0.1")) {
    return std::unexpected(failure("Twitch sent an unexpected activation page."));
  }
  code.verification_uri = std::move(*uri);
  code.user_code = string_field(answer->body, "user_code", 64).value_or("");
  auto device = string_field(answer->body, "device_code", 1024);
  if (!device) return std::unexpected(failure("Twitch sent no device code."));
  code.device_code = std::move(*device);
  const auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    const auto it = answer->body.find(key);
    if (it == answer->body.end() || !it->is_number_integer()) return std::nullopt;
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  const auto interval = number("interval");
  code.interval = interval ? static_cast<unsigned>(std::clamp<std::uint64_t>(*interval, 1, 30)) : 5;
  const auto expires = number("expires_in");
  const std::uint64_t seconds = expires ? std::min<std::uint64_t>(*expires, 1800) : 600;
  code.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  code.scopes = std::move(joined);
  return code;
}

Result<TokenInfo> finish_device_sign_in(const Client& client, const DeviceCode& code,
                                        const core::blocking::CancelToken& cancel) {
  unsigned interval = code.interval;
  while (true) {
    if (std::chrono::steady_clock::now() >= code.deadline) {
      return std::unexpected(failure("The sign-in code expired. Sign in again."));
    }
    for (unsigned step = 0; step < interval * 5; ++step) {
      if (cancel.is_cancelled()) return std::unexpected(failure("cancelled"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (cancel.is_cancelled()) return std::unexpected(failure("cancelled"));
    auto answer = client.post_form("/oauth2/token", {{"client_id", client.client_id},
                                                     {"scopes", code.scopes},
                                                     {"device_code", code.device_code},
                                                     {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
    if (!answer) return std::unexpected(answer.error());
    if (answer->status >= 200 && answer->status <= 299) {
      auto tokens = read_token_answer(answer->body, client.client_id, "");
      if (!tokens) return std::unexpected(tokens.error());
      auto info = validate(client, tokens->access_token);
      if (!info) return std::unexpected(info.error());
      if (auto saved = save_tokens(client, *tokens); !saved) return std::unexpected(saved.error());
      return info;
    }
    std::string reason;
    if (answer->body.is_object()) {
      if (auto m = answer->body.find("message"); m != answer->body.end() && m->is_string()) {
        reason = m->get<std::string>();
      } else if (auto e = answer->body.find("error"); e != answer->body.end() && e->is_string()) {
        reason = e->get<std::string>();
      }
    }
    if (reason == "authorization_pending") continue;
    if (reason == "slow_down") {
      interval = std::min(interval + 5, 60u);
      continue;
    }
    if (reason == "access_denied") return std::unexpected(failure("Sign-in was declined on Twitch."));
    return std::unexpected(failure("The sign-in code expired. Sign in again."));
  }
}

Result<TokenInfo> validate(const Client& client, const std::string& access_token) {
  auto answer = client.send_request("GET", client.oauth_base + "/oauth2/validate",
                                    {{"Authorization", "OAuth " + access_token}}, NoBody{});
  if (!answer) return std::unexpected(answer.error());
  if (answer->status == 401) return std::unexpected(failure("Twitch no longer accepts this sign-in. Sign in again."));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(Error{api_error(*answer).message, std::nullopt});
  const Json& body = answer->body;
  TokenInfo info;
  const auto string_of = [&](const char* key) -> std::string {
    if (!body.is_object()) return {};
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string client_id = string_of("client_id");
  if (!client_id.empty() && client_id != client.client_id) {
    return std::unexpected(failure("The sign-in belongs to another Twitch application."));
  }
  info.user_id = string_of("user_id");
  info.login = string_of("login");
  if (body.is_object()) {
    if (auto it = body.find("scopes"); it != body.end() && it->is_array()) {
      for (const Json& scope : *it) {
        if (scope.is_string()) info.scopes.push_back(scope.get<std::string>());
      }
    }
    if (auto it = body.find("expires_in");
        it != body.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
      info.expires_in = it->get<std::uint64_t>();
    }
  }
  if (info.user_id.empty()) return std::unexpected(failure("This token is not a user sign-in."));
  return info;
}

Result<TokenInfo> valid_tokens(const Client& client) {
  auto token = load_tokens(client);
  if (!token) return std::unexpected(token.error());
  auto info = validate(client, *token);
  if (info || !info.error().message.starts_with("Twitch no longer accepts")) return info;
  expire_cached_tokens(client);
  token = load_tokens(client);
  if (!token) return std::unexpected(token.error());
  return validate(client, *token);
}

std::string permission_status(const TokenInfo& info, const std::vector<std::string>& required) {
  std::string missing;
  for (const std::string& scope : required) {
    if (std::find(info.scopes.begin(), info.scopes.end(), scope) == info.scopes.end()) {
      missing += (missing.empty() ? "" : ", ") + scope;
    }
  }
  if (missing.empty()) return "Connected as " + info.login + ". Required permissions granted.";
  return "Connected as " + info.login + ". Missing permissions: " + missing + ". Reconnect to grant them.";
}

Result<void> open_consent_page(const std::string& address) {
  auto url = net::parse_url(address);
  if (!url || url->scheme != "https" || !url->has_host || (url->host != "twitch.tv" && url->host != "www.twitch.tv") ||
      !url->user.empty() || !url->password.empty()) {
    return std::unexpected(failure("Invalid Twitch consent URL"));
  }
  if (!browser::open(address)) return std::unexpected(failure("Cannot open Twitch consent browser"));
  return {};
}

void revoke(const Client& client) {
  auto token = load_tokens(client);
  if (!token) return;
  (void)client.post_form("/oauth2/revoke", {{"client_id", client.client_id}, {"token", *token}});
}

}  // namespace twitch::auth
