#include "chat/message.hpp"

#include <array>

#include "core/json.hpp"

namespace chat {

using Json = nlohmann::json;

Json to_json(const Message& m) {
  return Json{{"sequence", m.sequence},   {"platform", json_name(m.platform)}, {"channelId", m.channel_id},
              {"channelName", m.channel_name}, {"messageId", m.message_id},     {"userId", m.user_id},
              {"name", m.name},            {"text", m.text},                   {"moderator", m.moderator},
              {"owner", m.owner}};
}

Json to_json(const Snapshot& s) {
  Json messages = Json::array();
  for (const Message& m : s.messages) messages.push_back(to_json(m));
  Json statuses = Json::array();
  for (const auto& [label, text] : s.statuses) statuses.push_back(Json::array({label, text}));
  return Json{{"messages", std::move(messages)}, {"events", s.events},     {"statuses", std::move(statuses)},
              {"chatters", s.chatters},          {"sequence", s.sequence}, {"revision", s.revision}};
}

std::string served_state(const Snapshot& snapshot, std::uint64_t combined_revision, std::uint64_t style,
                         bool group_user) {
  Json body = to_json(snapshot);
  body["revision"] = combined_revision;
  body["style"] = style;
  body["groupUser"] = group_user;
  return core::json::to_compact(body);
}

namespace {

const Json* member(const Json& value, std::string_view key, std::size_t index) {
  if (value.is_array()) return index < value.size() ? &value[index] : nullptr;
  const auto it = value.find(std::string(key));
  return it == value.end() ? nullptr : &*it;
}

core::Status shape(const Json& value, std::size_t count, std::string_view what) {
  if (value.is_object()) return {};
  if (value.is_array() && value.size() == count) return {};
  if (value.is_array()) return core::fail("invalid length " + std::to_string(value.size()) + " for " + std::string(what));
  return core::fail("invalid type: " + core::json::describe(value) + ", expected struct " + std::string(what));
}

template <class T>
core::Status take(const Json& value, std::string_view key, std::size_t index, T& out) {
  const Json* found = member(value, key, index);
  if (!found) return core::fail("missing field `" + std::string(key) + "`");
  if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) return core::fail("invalid type for `" + std::string(key) + "`");
    out = found->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return core::fail("invalid type for `" + std::string(key) + "`");
    out = found->get<bool>();
  } else {
    if (!found->is_number_unsigned() && !(found->is_number_integer() && found->get<std::int64_t>() >= 0)) {
      return core::fail("invalid type for `" + std::string(key) + "`");
    }
    out = found->get<std::uint64_t>();
  }
  return {};
}

core::Status read_message(const Json& value, Message& m) {
  if (auto s = shape(value, 10, "Message"); !s) return s;
  std::string platform;
  if (auto s = take(value, "platform", 1, platform); !s) return s;
  const auto p = platform_from_json(platform);
  if (!p) return core::fail("unknown variant `" + platform + "`, expected one of `twitch`, `youtube`, `kick`");
  m.platform = *p;
  return core::json::first_failure({take(value, "sequence", 0, m.sequence), take(value, "channelId", 2, m.channel_id),
                                    take(value, "channelName", 3, m.channel_name),
                                    take(value, "messageId", 4, m.message_id), take(value, "userId", 5, m.user_id),
                                    take(value, "name", 6, m.name), take(value, "text", 7, m.text),
                                    take(value, "moderator", 8, m.moderator), take(value, "owner", 9, m.owner)});
}

core::Status read_texts(const Json& value, std::string_view key, std::size_t index, std::vector<std::string>& out) {
  const Json* found = member(value, key, index);
  if (!found) return core::fail("missing field `" + std::string(key) + "`");
  if (!found->is_array()) return core::fail("invalid type for `" + std::string(key) + "`");
  for (const Json& item : *found) {
    if (!item.is_string()) return core::fail("invalid type in `" + std::string(key) + "`");
    out.push_back(item.get<std::string>());
  }
  return {};
}

}  // namespace

core::Result<Snapshot> parse_snapshot(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(doc.error());
  const Json& root = doc->root();
  if (auto s = shape(root, 6, "Snapshot"); !s) return core::fail(s.error());
  Snapshot out;
  const Json* messages = member(root, "messages", 0);
  if (!messages) return core::fail("missing field `messages`");
  if (!messages->is_array()) return core::fail("invalid type for `messages`");
  for (const Json& item : *messages) {
    Message m;
    if (auto s = read_message(item, m); !s) return core::fail(s.error());
    out.messages.push_back(std::move(m));
  }
  if (auto s = read_texts(root, "events", 1, out.events); !s) return core::fail(s.error());
  const Json* statuses = member(root, "statuses", 2);
  if (!statuses) return core::fail("missing field `statuses`");
  if (!statuses->is_array()) return core::fail("invalid type for `statuses`");
  for (const Json& pair : *statuses) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return core::fail("invalid type in `statuses`");
    }
    out.statuses.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  if (auto s = read_texts(root, "chatters", 3, out.chatters); !s) return core::fail(s.error());
  if (auto s = core::json::first_failure({take(root, "sequence", 4, out.sequence), take(root, "revision", 5, out.revision)});
      !s) {
    return core::fail(s.error());
  }
  return out;
}

}  // namespace chat
