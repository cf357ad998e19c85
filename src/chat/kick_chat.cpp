#include <unordered_set>

#include "core/json.hpp"
#include "chat/endpoints.hpp"
#include "chat/kick.hpp"
#include "chat/oauth.hpp"
#include "chat/provider.hpp"
#include "core/credentials.hpp"
#include "net/https_client.hpp"
#include "net/url.hpp"

namespace chat::kick {

namespace {

using Json = nlohmann::json;

using core::json::member;

std::optional<std::uint64_t> first_number(const Json& reply, const char* key) {
  const Json* data = member(reply, "data");
  if (!data || !data->is_array() || data->empty()) return std::nullopt;
  const Json* value = member((*data)[0], key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return value->get<std::uint64_t>();
}

void poll_broker(const Source& source, const std::shared_ptr<runtime::Shared>& shared) {
  std::optional<std::string> token;
  std::optional<std::uint64_t> since;
  std::string base = shared->settings.kick_broker;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const auto failed = [&](const std::string& text) {
    shared->state->set_status(source, text);
    since.reset();
    token.reset();
    return shared->wait(std::chrono::seconds(15));
  };
  while (!shared->stop.load()) {
    if (!token) {
      auto read = core::credentials::unprotect(shared->data_dir, "chat_broker_token");
      if (!read) {
        if (!failed(read.error())) break;
        continue;
      }
      token = std::move(*read);
    }
    net::HttpsRequest request;
    request.url = base + "/api/state" + (since ? "?since=" + std::to_string(*since) : std::string());
    request.headers = {{"X-Kivo-Token", *token}};
    request.timeout = std::chrono::seconds(10);
    request.max_body_bytes = 4u << 20;
    auto response = net::https_request(request);
    if (!response && response.error().kind == net::HttpsFailure::Kind::too_large) {
      if (!failed("Kick broker response exceeded limits")) break;
      continue;
    }
    if (!response || response->status >= 300) {
      if (!failed("Kick broker is unavailable or rejected the token")) break;
      continue;
    }
    if (response->status != 204) {
      auto snapshot = parse_snapshot(response->body);
      if (!snapshot) {
        if (!failed("Invalid broker state")) break;
        continue;
      }
      std::vector<Message> taken;
      std::vector<std::string> ids;
      for (Message& m : snapshot->messages) {
        if (m.platform == Platform::kick && m.channel_name == source.channel) {
          ids.push_back(m.message_id);
          taken.push_back(std::move(m));
        }
      }
      shared->state->keep_kick_messages(source.channel, ids);
      for (Message& m : taken) shared->state->add_message(std::move(m), true);
      since = snapshot->revision;
    }
    shared->state->set_status(source, "Connected through HTTPS broker");
    if (!shared->wait(std::chrono::seconds(2))) break;
  }
}

// One cycle of direct mode; a failure text or success.
core::Status check_subscription(const Source& source, const std::shared_ptr<runtime::Shared>& shared) {
  auto token = oauth::provider_tokens(shared->data_dir, source);
  if (!token) return core::fail(token.error());
  const std::string api(endpoints::kick_api);
  auto user = runtime::provider_request("GET", api + "/users", *token, std::nullopt);
  if (!user) return core::fail(user.error());
  const auto user_id = first_number(*user, "user_id");
  if (!user_id) return core::fail("Kick user token required");
  auto channel = runtime::provider_request("GET", api + "/channels?slug=" + source.channel, *token, std::nullopt);
  if (!channel) return core::fail(channel.error());
  const auto broadcaster = first_number(*channel, "broadcaster_user_id");
  if (!broadcaster) return core::fail("Kick channel was not found");
  shared->register_access(runtime::ChannelAccess{source.channel, std::to_string(*broadcaster), std::to_string(*user_id),
                                                 *token, "", Platform::kick});
  auto list = runtime::provider_request(
      "GET", api + "/events/subscriptions?broadcaster_user_id=" + std::to_string(*broadcaster), *token, std::nullopt);
  if (!list) return core::fail(list.error());
  bool subscribed = false;
  if (const Json* data = member(*list, "data"); data && data->is_array()) {
    for (const Json& item : *data) {
      const Json* id = member(item, "broadcaster_user_id");
      const Json* event = member(item, "event");
      const Json* version = member(item, "version");
      const Json* method = member(item, "method");
      subscribed = subscribed || (id && id->is_number_unsigned() && id->get<std::uint64_t>() == *broadcaster && event &&
                                  *event == "chat.message.sent" && version && version->is_number_integer() &&
                                  *version == 1 && method && *method == "webhook");
    }
  }
  if (!subscribed) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["broadcaster_user_id"] = *broadcaster;
    body["events"] = nlohmann::ordered_json::array({{{"name", "chat.message.sent"}, {"version", 1}}});
    body["method"] = "webhook";
    auto posted = runtime::provider_request("POST", api + "/events/subscriptions", *token, std::nullopt,
                                            Json::parse(body.dump()));
    if (!posted) return core::fail(posted.error());
  }
  return {};
}

void watch_webhooks(const Source& source, const std::shared_ptr<runtime::Shared>& shared) {
  std::chrono::seconds backoff(5);
  while (!shared->stop.load()) {
    if (auto checked = check_subscription(source, shared); checked) {
      shared->state->set_status(source, "Subscribed; waiting for signed webhooks at /kick/webhook");
      if (!shared->wait(std::chrono::seconds(300))) break;
      backoff = std::chrono::seconds(5);
    } else {
      shared->state->set_status(source, checked.error());
      if (!shared->wait(backoff)) break;
      backoff = std::min(backoff, std::chrono::seconds(60)) * 2;
    }
  }
}

}  // namespace

void read_kick(const Source& source, const std::shared_ptr<runtime::Shared>& shared) {
  if (!shared->settings.kick_broker.empty()) {
    poll_broker(source, shared);
  } else {
    watch_webhooks(source, shared);
  }
}

}  // namespace chat::kick
