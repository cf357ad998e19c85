// The YouTube reader: finds the live chat (the signed-in account's single
// public broadcast, or the named video) and polls its messages at the pace
// the API asks for.
#include "chat/endpoints.hpp"
#include "chat/oauth.hpp"
#include "chat/provider.hpp"
#include "chat/runtime.hpp"
#include "chat/youtube_ref.hpp"
#include "net/url.hpp"

namespace chat::runtime {

namespace {

using Json = nlohmann::json;

const Json* at(const Json& value, std::initializer_list<const char*> path) {
  const Json* current = &value;
  for (const char* key : path) {
    if (!current->is_object()) return nullptr;
    const auto it = current->find(key);
    if (it == current->end()) return nullptr;
    current = &*it;
  }
  return current;
}

const std::string* text_at(const Json& value, std::initializer_list<const char*> path) {
  const Json* found = at(value, path);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

core::Result<std::string> resolve_live_chat(const Source& source, const std::string& token) {
  const std::string api(endpoints::youtube_api);
  if (source.channel.empty()) {
    auto reply = provider_request("GET", api + "/liveBroadcasts?part=snippet,status&broadcastStatus=active&maxResults=50",
                                  token, std::nullopt);
    if (!reply) return core::fail(reply.error());
    const Json* items = at(*reply, {"items"});
    if (!items || !items->is_array()) return core::fail("YouTube returned no broadcasts");
    std::vector<const Json*> public_items;
    for (const Json& item : *items) {
      if (const std::string* privacy = text_at(item, {"status", "privacyStatus"}); privacy && *privacy == "public") {
        public_items.push_back(&item);
      }
    }
    if (public_items.size() != 1) {
      return core::fail("Enter a video URL when no single active YouTube broadcast is available");
    }
    const std::string* chat = text_at(*public_items.front(), {"snippet", "liveChatId"});
    if (!chat) return core::fail("This broadcast has no live chat");
    return *chat;
  }
  auto video = youtube_video_id(source.channel);
  if (!video) return core::fail(video.error());
  auto reply = provider_request("GET", api + "/videos?part=liveStreamingDetails&id=" + *video, token, std::nullopt);
  if (!reply) return core::fail(reply.error());
  const Json* items = at(*reply, {"items"});
  const std::string* chat =
      items && items->is_array() && !items->empty() ? text_at((*items)[0], {"liveStreamingDetails", "activeLiveChatId"})
                                                    : nullptr;
  if (!chat) return core::fail("This video is not live or live chat is disabled");
  return *chat;
}

}  // namespace

void read_youtube(const Source& source, const std::shared_ptr<Shared>& shared) {
  std::optional<std::string> live_chat;
  std::optional<std::string> page_token;
  const auto fail_and_wait = [&](const std::string& text) {
    shared->state->set_status(source, text);
    const bool go_on = shared->wait(std::chrono::seconds(30));
    live_chat.reset();
    page_token.reset();
    return go_on;
  };
  while (!shared->stop.load()) {
    auto token = oauth::provider_tokens(shared->data_dir, source);
    if (!token) {
      if (!fail_and_wait(token.error())) break;
      continue;
    }
    if (!live_chat) {
      auto resolved = resolve_live_chat(source, *token);
      if (!resolved) {
        if (!fail_and_wait(resolved.error())) break;
        continue;
      }
      live_chat = std::move(*resolved);
    }
    const ChannelAccess access{source.channel, *live_chat, "", *token, "", Platform::youtube};
    shared->register_access(access);
    auto base = net::parse_url(std::string(endpoints::youtube_api) + "/liveChat/messages");
    if (!base) {
      if (!fail_and_wait("Invalid YouTube endpoint")) break;
      continue;
    }
    std::vector<std::pair<std::string, std::string>> query = {
        {"part", "snippet,authorDetails"}, {"liveChatId", *live_chat}, {"maxResults", "200"}};
    if (page_token) query.emplace_back("pageToken", *page_token);
    base->query = net::form_encode(query);
    auto reply = provider_request("GET", base->href(), *token, std::nullopt);
    if (!reply) {
      if (!fail_and_wait(reply.error())) break;
      continue;
    }
    const Json* items = at(*reply, {"items"});
    if (items && items->is_array()) {
      for (const Json& item : *items) {
        const std::string* type = text_at(item, {"snippet", "type"});
        if (!item.is_object() || !at(item, {"snippet"}) || !at(item, {"snippet"})->is_object() || !type) continue;
        if (*type == "textMessageEvent") {
          const std::string* id = text_at(item, {"id"});
          const std::string* author = text_at(item, {"authorDetails", "channelId"});
          const std::string* name = text_at(item, {"authorDetails", "displayName"});
          const std::string* text = text_at(item, {"snippet", "textMessageDetails", "messageText"});
          if (!id || !author || !name || !text) continue;
          Message m;
          m.platform = Platform::youtube;
          m.channel_id = *live_chat;
          m.channel_name = source.channel;
          m.message_id = *id;
          m.user_id = *author;
          m.name = *name;
          m.text = *text;
          const Json* mod = at(item, {"authorDetails", "isChatModerator"});
          const Json* owner = at(item, {"authorDetails", "isChatOwner"});
          m.moderator = mod && mod->is_boolean() && mod->get<bool>();
          m.owner = owner && owner->is_boolean() && owner->get<bool>();
          shared->accept_message(std::move(m), access);
        } else if (*type == "messageDeletedEvent") {
          if (const std::string* gone = text_at(item, {"snippet", "messageDeletedDetails", "deletedMessageId"})) {
            shared->state->delete_messages(Platform::youtube, *live_chat, *gone, std::nullopt);
          }
        } else if (*type == "userBannedEvent") {
          if (const std::string* user =
                  text_at(item, {"snippet", "userBannedDetails", "bannedUserDetails", "channelId"})) {
            shared->state->delete_messages(Platform::youtube, *live_chat, std::nullopt, *user);
          }
        } else {
          shared->state->push_event("YouTube: " + *type);
        }
      }
    }
    const std::string* next = text_at(*reply, {"nextPageToken"});
    if (next && !next->empty()) {
      page_token = *next;
    } else {
      page_token.reset();
    }
    shared->state->set_status(source, "Connected");
    if (at(*reply, {"offlineAt"})) {
      live_chat.reset();
      page_token.reset();
      if (!shared->wait(std::chrono::seconds(30))) break;
      continue;
    }
    std::chrono::milliseconds pace(5000);
    if (const Json* interval = at(*reply, {"pollingIntervalMillis"});
        interval && interval->is_number_integer() && (interval->is_number_unsigned() || interval->get<std::int64_t>() >= 0)) {
      pace = std::chrono::milliseconds(std::max<std::uint64_t>(interval->get<std::uint64_t>(), 1000));
    }
    if (!shared->wait(pace)) break;
  }
}

}  // namespace chat::runtime
