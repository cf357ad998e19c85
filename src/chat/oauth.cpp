#include "chat/oauth.hpp"

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include "chat/endpoints.hpp"
#include "core/credentials.hpp"
#include "core/clients.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "net/https_client.hpp"
#include "net/server.hpp"
#include "net/url.hpp"
#include "twitch/auth.hpp"
#include "twitch/browser.hpp"

namespace chat::oauth {

namespace {

std::uint64_t now_seconds() { return twitch::auth::unix_now(); }

// [SECTION] the token cache and lock

struct Cache {
  std::mutex mutex;
  std::map<std::string, Tokens, std::less<>> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::mutex& token_lock() {
  static std::mutex lock;
  return lock;
}

std::string key_of(const std::filesystem::path& data_dir, std::string_view credential) {
  return data_dir.string() + '\n' + std::string(credential);
}

std::optional<Tokens> cached(const std::filesystem::path& data_dir, std::string_view credential) {
  std::lock_guard lock(cache().mutex);
  const auto it = cache().entries.find(key_of(data_dir, credential));
  if (it == cache().entries.end()) return std::nullopt;
  return it->second;
}

bool clean_bounded(std::string_view text, std::size_t low, std::size_t high) {
  return text.size() >= low && text.size() <= high && is_clean_text(text);
}

std::string token_endpoint(Platform platform) {
  return std::string(platform == Platform::youtube ? endpoints::google_token : endpoints::kick_token);
}

}  // namespace

std::string_view credential_name(Platform platform) {
  switch (platform) {
    case Platform::twitch: return "twitch_token";
    case Platform::youtube: return "youtube_token";
    case Platform::kick: return "kick_token";
  }
  return "twitch_token";
}

std::string encode_tokens(const Tokens& tokens) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accessToken"] = tokens.access_token;
  out["refreshToken"] = tokens.refresh_token;
  out["expiresAt"] = tokens.expires_at;
  out["clientId"] = tokens.client_id;
  out["platform"] = json_name(tokens.platform);
  return out.dump();
}

std::optional<Tokens> decode_tokens(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return std::nullopt;
  const nlohmann::json& root = doc->root();
  static constexpr const char* keys[] = {"accessToken", "refreshToken", "expiresAt", "clientId", "platform"};
  const nlohmann::json* values[5] = {};
  if (root.is_array()) {
    if (root.size() != 5) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) values[i] = &root[i];
  } else if (root.is_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      const auto it = root.find(keys[i]);
      if (it == root.end()) return std::nullopt;
      values[i] = &*it;
    }
  } else {
    return std::nullopt;
  }
  Tokens tokens;
  if (!values[0]->is_string() || !values[1]->is_string() || !values[3]->is_string() || !values[4]->is_string()) {
    return std::nullopt;
  }
  if (!values[2]->is_number_unsigned()) return std::nullopt;
  const auto platform = platform_from_json(values[4]->get<std::string>());
  if (!platform) return std::nullopt;
  tokens.access_token = values[0]->get<std::string>();
  tokens.refresh_token = values[1]->get<std::string>();
  tokens.expires_at = values[2]->get<std::uint64_t>();
  tokens.client_id = values[3]->get<std::string>();
  tokens.platform = *platform;
  return tokens;
}

std::string client_id_for(const std::filesystem::path& data_dir, const Source& source) {
  return core::clients::Clients::client_id(data_dir, json_name(source.platform), source.client_id);
}

core::Result<std::string> client_secret(const std::filesystem::path& data_dir, Platform platform) {
  if (platform == Platform::youtube) {
    auto secret = core::credentials::unprotect(data_dir, "youtube_client_secret");
    return secret ? *secret : std::string();
  }
  return core::credentials::unprotect(data_dir, "kick_client_secret");
}

void forget_cached(const std::filesystem::path& data_dir, std::string_view credential) {
  std::lock_guard lock(cache().mutex);
  if (const auto it = cache().entries.find(key_of(data_dir, credential)); it != cache().entries.end()) {
    cache().entries.erase(it);
  }
}

core::Result<FormAnswer> post_form(std::string_view endpoint, const Pairs& pairs) {
  auto url = net::parse_url(endpoint);
  if (!url) return core::fail("Invalid authorization endpoint");
  const std::string& host = url->host;
  if (url->scheme != "https" || !url->has_host ||
      (host != endpoints::twitch_oauth_host && host != endpoints::kick_oauth_host && host != endpoints::google_token_host)) {
    return core::fail("Authorization endpoint is not allowed");
  }
  net::HttpsRequest request;
  request.method = "POST";
  request.url = url->href();
  request.timeout = std::chrono::seconds(10);
  request.max_body_bytes = 65536;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = net::form_encode(pairs);
  auto response = net::https_request(request);
  if (!response) {
    using Kind = net::HttpsFailure::Kind;
    if (response.error().kind == Kind::too_large || response.error().kind == Kind::interrupted) {
      return core::fail("Authorization response exceeded limits");
    }
    return core::fail("Authorization request failed");
  }
  auto doc = core::json::parse(response->body);
  if (!doc) return core::fail("Invalid authorization response");
  return FormAnswer{static_cast<std::uint16_t>(response->status), std::move(doc->root())};
}

core::Result<Tokens> parse_token_response(const std::string& client_id, Platform platform, const nlohmann::json& answer,
                                          const std::string& fallback_refresh) {
  const auto field = [&](const char* key) -> const nlohmann::json* {
    if (!answer.is_object()) return nullptr;
    const auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
  };
  const nlohmann::json* access = field("access_token");
  if (!access || !access->is_string() || !clean_bounded(access->get_ref<const std::string&>(), 1, 4096)) {
    return core::fail("Provider returned no access token");
  }
  std::string refresh = fallback_refresh;
  if (const nlohmann::json* r = field("refresh_token"); r && r->is_string()) refresh = r->get<std::string>();
  if (!clean_bounded(refresh, 0, 4096)) return core::fail("Invalid refresh token");
  const nlohmann::json* expires = field("expires_in");
  if (!expires || !expires->is_number_integer() || (!expires->is_number_unsigned() && expires->get<std::int64_t>() < 0) ||
      expires->get<std::uint64_t>() < 1 || expires->get<std::uint64_t>() > 2'592'000) {
    return core::fail("Provider returned no token expiry");
  }
  return Tokens{access->get<std::string>(), std::move(refresh), now_seconds() + expires->get<std::uint64_t>(),
                client_id, platform};
}

core::Status store_tokens(const std::filesystem::path& data_dir, Platform platform, const Tokens& tokens) {
  const std::string_view name = credential_name(platform);
  if (auto stored = core::credentials::protect(data_dir, name, encode_tokens(tokens)); !stored) return stored;
  std::lock_guard lock(cache().mutex);
  cache().entries[key_of(data_dir, name)] = tokens;
  return {};
}

core::Result<std::string> provider_tokens(const std::filesystem::path& data_dir, const Source& source) {
  const std::string client_id = client_id_for(data_dir, source);
  if (source.platform == Platform::twitch) {
    auto token = twitch::auth::load_tokens(twitch::Client::make(data_dir, "twitch_token", source.client_id));
    if (!token) return core::fail(token.error().message);
    return *token;
  }
  std::lock_guard held(token_lock());
  const std::string_view name = credential_name(source.platform);
  std::optional<Tokens> record = cached(data_dir, name);
  if (!record) {
    auto stored = core::credentials::unprotect(data_dir, name);
    if (!stored) return core::fail(stored.error());
    if (stored->empty() || stored->front() != '{') {
      if (stored->size() > 4096 || !is_clean_text(*stored)) return core::fail("Invalid OAuth token");
      return *stored;
    }
    record = decode_tokens(*stored);
    if (!record) return core::fail("Invalid protected authorization");
  }
  if (record->client_id != client_id || record->platform != source.platform) {
    return core::fail("Authorize the selected desktop provider client again");
  }
  const std::uint64_t now = now_seconds();
  if (!clean_bounded(record->access_token, 1, 4096) || !clean_bounded(record->refresh_token, 0, 4096) ||
      record->expires_at > now + 2'592'000) {
    return core::fail("Invalid protected authorization");
  }
  if (record->expires_at > now + 60) return record->access_token;
  if (record->refresh_token.empty()) return core::fail("Provider authorization expired; authorize again");
  auto secret = client_secret(data_dir, source.platform);
  if (!secret) return core::fail(secret.error());
  auto answer = post_form(token_endpoint(source.platform), {{"client_id", client_id},
                                                            {"grant_type", "refresh_token"},
                                                            {"refresh_token", record->refresh_token},
                                                            {"client_secret", *secret}});
  if (!answer) return core::fail(answer.error());
  if (answer->status != 200) return core::fail("Provider refresh failed; authorize again");
  auto fresh = parse_token_response(client_id, source.platform, answer->body, record->refresh_token);
  if (!fresh) return core::fail(fresh.error());
  if (auto stored = store_tokens(data_dir, source.platform, *fresh); !stored) return core::fail(stored.error());
  return fresh->access_token;
}

std::string code_challenge(std::string_view verifier) {
  std::string out = core::digest::base64(core::digest::sha256(verifier));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

core::Status open_consent_page(const std::string& address) {
  auto url = net::parse_url(address);
  if (!url) return core::fail("Invalid consent URL");
  const std::string& host = url->host;
  const bool allowed = host == endpoints::twitch_site_host || host == endpoints::twitch_www_host ||
                       host == endpoints::kick_oauth_host || host == endpoints::google_accounts_host;
  if (url->scheme != "https" || !url->has_host || host.empty() || !allowed) return core::fail("Consent URL is not allowed");
  if (!twitch::browser::open(address)) return core::fail("Cannot open the authorization browser");
  return {};
}

// [SECTION] sign-in

namespace {

constexpr std::string_view redirect_uri = "http://127.0.0.1:4481/oauth/callback";

struct Pending {
  net::Request request;
  std::promise<net::Response> answer;
};

net::Response text_answer(int status, std::string body) {
  net::Response response = net::Response::text(status, std::move(body));
  response.content_type = "text/plain; charset=UTF-8";
  return response;
}

struct Callback {
  bool accepted = false;
  std::string reason;  // when refused
  std::string code;
};

Callback check_callback(const net::Request& request, const std::string& state) {
  if (request.method != "GET") return {false, "Invalid callback method", {}};
  auto url = net::parse_url("http://127.0.0.1" + request.target);
  if (!url) return {false, "Invalid callback", {}};
  if (url->path != "/oauth/callback" || request.target.size() > 8192) return {false, "Invalid callback path", {}};
  const auto pairs = net::parse_form(url->query.value_or(""));
  const auto count = [&](std::string_view name) {
    std::size_t n = 0;
    for (const auto& [k, v] : pairs) n += k == name;
    return n;
  };
  const auto value = [&](std::string_view name) {
    for (const auto& [k, v] : pairs) {
      if (k == name) return v;
    }
    return std::string();
  };
  if (count("state") != 1 || value("state") != state) return {false, "Authorization state did not match", {}};
  if (count("error") > 0) return {false, "Provider authorization was declined", {}};
  if (count("code") != 1) return {false, "Missing or duplicate authorization code", {}};
  const std::string code = value("code");
  if (!clean_bounded(code, 1, 4096)) return {false, "Missing authorization code", {}};
  return {true, {}, code};
}

core::Status authorize_twitch(const std::filesystem::path& data_dir, const Source& source,
                              const std::shared_ptr<core::blocking::JobState>& job,
                              const core::blocking::CancelToken& cancel) {
  const twitch::Client client = twitch::Client::make(data_dir, "twitch_token", source.client_id);
  auto code = twitch::auth::start_device_sign_in(
      client, {"chat:read", "user:write:chat", "moderator:manage:chat_messages", "moderator:read:chatters"});
  if (!code) return core::fail(code.error().message);
  if (job) job->set_progress(0.1f, "Complete Twitch consent in the browser. Activation code: " + code->user_code);
  if (auto opened = open_consent_page(code->verification_uri); !opened) return opened;
  auto finished = twitch::auth::finish_device_sign_in(client, *code, cancel);
  if (!finished) {
    if (finished.error().message == "cancelled") return core::cancelled();
    return core::fail(finished.error().message);
  }
  if (job) job->complete("Twitch authorized");
  return {};
}

}  // namespace

core::Status authorize(const std::filesystem::path& data_dir, const Source& source,
                       const std::shared_ptr<core::blocking::JobState>& job,
                       const core::blocking::CancelToken& cancel) {
  const std::string client_id = client_id_for(data_dir, source);
  if (client_id.empty()) return core::fail("Enter a separately registered desktop OAuth client id");
  if (source.platform == Platform::twitch) return authorize_twitch(data_dir, source, job, cancel);

  std::string secret;
  if (auto got = client_secret(data_dir, source.platform); got) {
    secret = std::move(*got);
  } else {
    return core::fail(got.error());
  }

  auto [sender, receiver] = core::blocking::make_channel<std::shared_ptr<Pending>>();
  net::ServerOptions options;
  options.bind_address = "127.0.0.1";
  options.port = 4481;
  options.max_header_bytes = 16 * 1024;
  options.max_body_bytes = 64 * 1024;
  options.idle_timeout = std::chrono::seconds(10);
  options.stop_grace = std::chrono::milliseconds(500);
  options.thread_name = "chat-oauth";
  net::Server server(options);
  // Set as the sign-in returns, before the listener stops: a callback still
  // waiting for its page is then closed with an empty 500.
  auto over = std::make_shared<std::atomic<bool>>(false);
  struct Over {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Over() { flag->store(true); }
  };
  server.fallback([sender = std::move(sender), over](const net::Request& request) mutable {
    auto pending = std::make_shared<Pending>();
    pending->request = request;
    auto answer = pending->answer.get_future();
    if (over->load() || !sender.send(pending)) return text_answer(500, "");
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (over->load()) return text_answer(500, "");
    }
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return text_answer(500, "");  // the sign-in ended without an answer page
    }
  });
  const Over over_guard{over};
  if (!server.start()) return core::fail("OAuth callback port 4481 is in use");

  const std::string state = new_page_token();
  const std::string verifier = new_page_token();
  const bool youtube = source.platform == Platform::youtube;
  auto consent = net::parse_url(youtube ? endpoints::google_consent : endpoints::kick_consent);
  if (!consent) return core::fail("Invalid consent endpoint");
  Pairs query = {{"client_id", client_id},
                 {"redirect_uri", std::string(redirect_uri)},
                 {"response_type", "code"},
                 {"state", state},
                 {"scope", std::string(youtube ? endpoints::google_scope : endpoints::kick_scope)},
                 {"code_challenge", code_challenge(verifier)},
                 {"code_challenge_method", "S256"}};
  if (youtube) {
    query.emplace_back("access_type", "offline");
    query.emplace_back("prompt", "consent");
  }
  consent->query = net::form_encode(query);
  if (job) job->set_progress(0.1f, "Complete provider consent in the browser");
  if (auto opened = open_consent_page(consent->href()); !opened) return opened;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  std::shared_ptr<Pending> accepted;
  std::string code;
  core::Status outcome;
  while (!accepted) {
    if (std::chrono::steady_clock::now() >= deadline) return core::fail("Provider authorization timed out");
    if (cancel.is_cancelled()) return core::fail("Authorization cancelled");
    auto next = receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    if (!next) continue;
    Callback checked = check_callback((*next)->request, state);
    if (!checked.accepted) {
      (*next)->answer.set_value(text_answer(400, "Authorization callback rejected"));
      if (checked.reason == "Provider authorization was declined") return core::fail(checked.reason);
      continue;
    }
    accepted = *next;
    code = std::move(checked.code);
  }
  auto exchanged = post_form(token_endpoint(source.platform), {{"client_id", client_id},
                                                               {"client_secret", secret},
                                                               {"grant_type", "authorization_code"},
                                                               {"code", code},
                                                               {"redirect_uri", std::string(redirect_uri)},
                                                               {"code_verifier", verifier}});
  if (!exchanged) return core::fail(exchanged.error());  // the request is closed with an empty 500
  if (exchanged->status == 200) {
    auto tokens = parse_token_response(client_id, source.platform, exchanged->body, "");
    if (!tokens) return core::fail(tokens.error());
    outcome = store_tokens(data_dir, source.platform, *tokens);
  } else {
    outcome = core::fail("Provider authorization exchange failed");
  }
  net::Response page = text_answer(200, outcome ? "Authorization complete. Return to kivo-tools."
                                                 : "Authorization failed. Return to kivo-tools.");
  page.headers = {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}};
  accepted->answer.set_value(std::move(page));
  if (!outcome) return outcome;
  if (job) job->complete("Provider authorized");
  return {};
}

}  // namespace chat::oauth
