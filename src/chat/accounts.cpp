#include "chat/accounts.hpp"

#include "core/json.hpp"
#include "chat/endpoints.hpp"
#include "chat/oauth.hpp"
#include "chat/provider.hpp"
#include "core/credentials.hpp"
#include "core/text.hpp"
#include "twitch/auth.hpp"

namespace chat {

namespace {

using Json = nlohmann::json;
constexpr Platform all_platforms[] = {Platform::twitch, Platform::youtube, Platform::kick};

std::optional<Platform> platform_of(std::string_view id) {
  for (Platform p : all_platforms) {
    if (id == "chat-accounts/" + std::string(json_name(p))) return p;
  }
  return std::nullopt;
}

Source first_source(const Config& settings, Platform platform) {
  for (const Source& s : settings.sources) {
    if (s.platform == platform) return s;
  }
  return Source{platform, "", "", false};
}

using core::json::member;

}  // namespace

void forget_sign_in(const std::filesystem::path& data_dir, Platform platform) {
  const std::string_view name = oauth::credential_name(platform);
  (void)core::credentials::protect(data_dir, name, "");
  if (platform == Platform::twitch) twitch::auth::forget_cached_tokens(data_dir, name);
  oauth::forget_cached(data_dir, name);
}

core::Status AccountsProvider::run_control(std::string_view) {
  return core::fail("Use Connections to authorize accounts");
}

std::vector<core::controls::Connection> AccountsProvider::connections() {
  const auto& data_dir = service_->data_dir();
  const Config settings = Config::load(data_dir).value_or(Config{});
  std::vector<core::controls::Connection> out;
  for (Platform p : all_platforms) {
    const Source source = first_source(settings, p);
    auto stored = core::credentials::unprotect(data_dir, oauth::credential_name(p));
    out.push_back({"chat-accounts/" + std::string(json_name(p)), "Chat " + std::string(display_name(p)),
                   std::string(json_name(p)), oauth::client_id_for(data_dir, source), stored && !stored->empty()});
  }
  return out;
}

core::Result<std::string> AccountsProvider::connect(std::string_view id, core::controls::ConnectMode mode,
                                                    const std::shared_ptr<core::blocking::JobState>& job,
                                                    const core::blocking::CancelToken& token) {
  using Mode = core::controls::ConnectMode;
  const auto platform = platform_of(id);
  if (!platform) return core::fail("Unknown account");
  if (mode != Mode::check && service_->status()) return core::fail("Stop Chat before changing provider authorization");
  const auto& data_dir = service_->data_dir();
  auto settings = Config::load(data_dir);
  if (!settings) return core::fail(settings.error());
  Source source = first_source(*settings, *platform);
  source.client_id = oauth::client_id_for(data_dir, source);
  if (mode == Mode::sign_in) {
    if (auto signed_in = oauth::authorize(data_dir, source, job, token); !signed_in) return core::fail(signed_in.error());
  }
  if (mode == Mode::disconnect) {
    forget_sign_in(data_dir, *platform);
    return std::string("Disconnected");
  }
  if (*platform == Platform::twitch) {
    const auto client = twitch::Client::make(data_dir, "twitch_token", source.client_id);
    auto info = twitch::auth::valid_tokens(client);
    if (!info) return core::fail(info.error().message);
    return twitch::auth::permission_status(
               *info, {"chat:read", "user:write:chat", "moderator:manage:chat_messages", "moderator:read:chatters"}) +
           " Channel access also requires moderator permissions.";
  }
  auto access = oauth::provider_tokens(data_dir, source);
  if (!access) return core::fail(access.error());
  const bool kick = *platform == Platform::kick;
  const std::string address = kick ? std::string(endpoints::kick_api) + "/users"
                                   : std::string(endpoints::youtube_api) + "/channels?part=id,snippet&mine=true";
  auto reply = runtime::provider_request("GET", address, *access, std::nullopt);
  if (!reply) return core::fail(reply.error());
  std::string name = "authorized account";
  const Json* list = member(*reply, kick ? "data" : "items");
  if (list && list->is_array() && !list->empty()) {
    const Json* found = kick ? member((*list)[0], "name") : [&]() -> const Json* {
      const Json* snippet = member((*list)[0], "snippet");
      return snippet ? member(*snippet, "title") : nullptr;
    }();
    if (found && found->is_string()) name = found->get<std::string>();
  }
  return "Connected as " + name + ". " +
         (kick ? "Kick chat also needs its HTTPS webhook broker."
               : "Add a live broadcast or use automatic discovery in Chat. Chat access is checked when joining the "
                 "broadcast.");
}

core::Status send_chat_message(const std::shared_ptr<ChatService>& service, Platform platform,
                               const std::string& channel, const std::string& message) {
  const auto chars = core::text::decode_utf8(message);
  bool plain = chars.has_value() && message.size() <= 500 && !core::text::trim(message).empty();
  if (chars) {
    for (char32_t c : *chars) plain = plain && !(c < 0x20 || (c >= 0x7F && c <= 0x9F));
  }
  if (!plain) return core::fail("Use plain text up to 500 characters");
  const auto shared = service->running();
  if (!shared) return core::fail("Start Chat first");
  const auto access = shared->find_access(platform, channel);
  if (!access) return core::fail("This channel has not connected");
  auto token = runtime::channel_token(shared, shared->settings.sources, *access);
  if (!token) return core::fail(token.error());
  std::string address;
  Json body;
  switch (platform) {
    case Platform::twitch:
      address = std::string(endpoints::twitch_helix) + "/chat/messages";
      body = {{"broadcaster_id", access->target_id}, {"sender_id", access->user_id}, {"message", message}};
      break;
    case Platform::youtube:
      address = std::string(endpoints::youtube_api) + "/liveChat/messages?part=snippet";
      body = {{"snippet",
               {{"liveChatId", access->target_id},
                {"type", "textMessageEvent"},
                {"textMessageDetails", {{"messageText", message}}}}}};
      break;
    case Platform::kick: {
      std::string_view digits = access->target_id;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::uint64_t id = 0;
      bool ok = !digits.empty() && digits.size() <= 20;
      for (char c : digits) {
        ok = ok && c >= '0' && c <= '9' && id <= (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10;
        if (ok) id = id * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (!ok) return core::fail("Invalid channel identity");
      address = std::string(endpoints::kick_api) + "/chat";
      body = {{"broadcaster_user_id", id}, {"content", message}, {"type", "user"}};
      break;
    }
  }
  auto reply = runtime::provider_request("POST", address, *token, access->client_id, body);
  if (!reply) return core::fail(reply.error());
  if (platform == Platform::twitch) {
    const Json* data = member(*reply, "data");
    if (data && data->is_array() && !data->empty()) {
      const Json* sent = member((*data)[0], "is_sent");
      if (sent && sent->is_boolean() && !sent->get<bool>()) {
        return core::fail("Twitch did not send this message; check channel restrictions");
      }
    }
  }
  return {};
}

}  // namespace chat
