#include "chat/provider.hpp"

#include "chat/endpoints.hpp"
#include "core/json.hpp"
#include "net/https_client.hpp"
#include "net/url.hpp"

namespace chat::runtime {

core::Result<nlohmann::json> provider_request(std::string_view method, std::string_view address,
                                              std::string_view access_token,
                                              const std::optional<std::string>& client_id,
                                              const std::optional<nlohmann::json>& body) {
  auto url = net::parse_url(address);
  if (!url) return core::fail("Invalid provider request");
  const std::string& host = url->host;
  const bool allowed = host == endpoints::twitch_api_host || host == endpoints::twitch_oauth_host ||
                       host == endpoints::kick_api_host || host == endpoints::google_api_host;
  if (url->scheme != "https" || !url->has_host || !allowed || !url->user.empty() || !url->password.empty()) {
    return core::fail("Provider URL is not allowed");
  }
  net::HttpsRequest request;
  request.url = url->href();
  request.timeout = std::chrono::seconds(10);
  request.max_body_bytes = 1024 * 1024;
  const std::string scheme = host == endpoints::twitch_oauth_host ? "OAuth " : "Bearer ";
  request.headers.emplace_back("Authorization", scheme + std::string(access_token));
  if (method == "GET" || method == "DELETE") {
    request.method = std::string(method);
  } else if (method == "POST") {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    try {
      request.body = body ? body->dump() : "null";
    } catch (const nlohmann::json::exception&) {
      return core::fail("Invalid provider body");
    }
  } else {
    return core::fail("Unsupported provider method");
  }
  if (client_id) request.headers.emplace_back("Client-Id", *client_id);
  auto response = net::https_request(request);
  if (!response) {
    using Kind = net::HttpsFailure::Kind;
    if (response.error().kind == Kind::too_large || response.error().kind == Kind::interrupted) {
      return core::fail("Provider response was too large or interrupted");
    }
    return core::fail("Provider request failed; retry after reconnecting");
  }
  if (response->status >= 400) {
    return core::fail("Provider HTTP " + std::to_string(response->status) +
                      "; check authorization, moderator access and quota");
  }
  if (response->status >= 300) return core::fail("Provider request failed; retry after reconnecting");
  if (response->body.empty()) return nlohmann::json(nullptr);
  auto doc = core::json::parse(response->body);
  if (!doc) return core::fail("Provider returned invalid JSON");
  return std::move(doc->root());
}

}  // namespace chat::runtime
