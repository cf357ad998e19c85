// The moderation worker and the channel token: lines the phrase filter hid
// are deleted on their platform, one request at a time, and each result
// becomes an event line.
#include "core/json.hpp"
#include "chat/endpoints.hpp"
#include "chat/oauth.hpp"
#include "chat/provider.hpp"
#include "chat/runtime.hpp"
#include "net/url.hpp"

namespace chat::runtime {
namespace {

using Json = nlohmann::json;

bool is_plain_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

using core::json::member;

core::Status delete_on_platform(const std::shared_ptr<Shared>& shared, const ModerationRequest& request) {
  auto token = channel_token(shared, shared->settings.sources, request.access);
  if (!token) return core::fail(token.error());
  const Message& m = request.message;
  if (m.message_id.empty() || m.message_id.size() > 512 || !is_clean_text(m.message_id)) {
    return core::fail("Invalid moderation identity");
  }
  std::string address;
  switch (m.platform) {
    case Platform::twitch:
      if (!is_plain_id(m.channel_id) || !is_plain_id(request.access.user_id) || !is_plain_id(m.message_id)) {
        return core::fail("Invalid Twitch moderation identity");
      }
      address = std::string(endpoints::twitch_helix) + "/moderation/chat?broadcaster_id=" + m.channel_id +
                "&moderator_id=" + request.access.user_id + "&message_id=" + m.message_id;
      break;
    case Platform::kick:
      if (!is_plain_id(m.message_id)) return core::fail("Invalid Kick message identity");
      address = std::string(endpoints::kick_api) + "/chat/" + m.message_id;
      break;
    case Platform::youtube:
      address = std::string(endpoints::youtube_api) + "/liveChat/messages?id=" + net::form_encode(m.message_id);
      break;
  }
  auto deleted = provider_request("DELETE", address, *token, request.access.client_id);
  if (!deleted) return core::fail(deleted.error());
  return {};
}

}  // namespace

core::Result<std::string> channel_token(const std::shared_ptr<Shared>& shared, const std::vector<Source>& sources,
                                        const ChannelAccess& access) {
  const Source* source = nullptr;
  for (const Source& s : sources) {
    if (s.enabled && s.platform == access.platform && s.channel == access.channel) {
      source = &s;
      break;
    }
  }
  if (!source) return core::fail("Channel configuration changed");
  auto token = oauth::provider_tokens(shared->data_dir, *source);
  if (!token) return core::fail(token.error());
  if (*token == access.access_token) return token;
  std::optional<std::string> owner;
  switch (access.platform) {
    case Platform::twitch: {
      auto reply = provider_request("GET", endpoints::twitch_validate, *token, std::nullopt);
      if (!reply) return core::fail(reply.error());
      if (const Json* id = member(*reply, "user_id"); id && id->is_string()) owner = id->get<std::string>();
      break;
    }
    case Platform::youtube: owner = access.user_id; break;
    case Platform::kick: {
      auto reply = provider_request("GET", std::string(endpoints::kick_api) + "/users", *token, std::nullopt);
      if (!reply) return core::fail(reply.error());
      const Json* data = member(*reply, "data");
      const Json* id = data && data->is_array() && !data->empty() ? member((*data)[0], "user_id") : nullptr;
      if (id && id->is_number_unsigned()) owner = std::to_string(id->get<std::uint64_t>());
      break;
    }
  }
  if (!owner || *owner != access.user_id) return core::fail("Provider identity changed; restart Chat after authorization");
  return token;
}

void run_moderation(std::shared_ptr<Shared> shared) {
  while (!shared->stop.load()) {
    auto request = shared->next_moderation(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    if (!request) continue;
    const std::string platform(display_name(request->message.platform));
    if (auto deleted = delete_on_platform(shared, *request); deleted) {
      shared->state->delete_messages(request->message.platform, request->message.channel_id,
                                     request->message.message_id, std::nullopt);
      shared->state->push_event(platform + ": phrase filter removed a message");
    } else {
      shared->state->push_event(platform + ": moderation failed: " + deleted.error());
    }
  }
  shared->close_moderation();
}

}  // namespace chat::runtime
