// The services chat talks to, as shipped. Tests reach loopback fakes of them
// through the connection map of net/test_hosts.hpp; these names, the server
// names and the allow-lists stay as they are.
#pragma once

#include <string_view>

namespace chat::endpoints {

inline constexpr std::string_view twitch_oauth_host = "id.twitch.tv";
inline constexpr std::string_view twitch_api_host = "api.twitch.tv";
inline constexpr std::string_view twitch_irc_host = "irc.chat.twitch.tv";
inline constexpr unsigned twitch_irc_port = 6697;
inline constexpr std::string_view twitch_site_host = "twitch.tv";
inline constexpr std::string_view twitch_www_host = "www.twitch.tv";
inline constexpr std::string_view google_accounts_host = "accounts.google.com";
inline constexpr std::string_view google_token_host = "oauth2.googleapis.com";
inline constexpr std::string_view google_api_host = "www.googleapis.com";
inline constexpr std::string_view kick_oauth_host = "id.kick.com";
inline constexpr std::string_view kick_api_host = "api.kick.com";

inline constexpr std::string_view youtube_site_host = "youtube.com";
inline constexpr std::string_view youtube_www_host = "www.youtube.com";
inline constexpr std::string_view youtube_mobile_host = "m.youtube.com";
inline constexpr std::string_view youtube_short_host = "youtu.be";

inline constexpr std::string_view twitch_helix = "https://api.twitch.tv/helix";
inline constexpr std::string_view twitch_validate = "https://id.twitch.tv/oauth2/validate";
inline constexpr std::string_view youtube_api = "https://www.googleapis.com/youtube/v3";
inline constexpr std::string_view kick_api = "https://api.kick.com/public/v1";
inline constexpr std::string_view google_consent = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view google_token = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view google_scope = "https://www.googleapis.com/auth/youtube.force-ssl";
inline constexpr std::string_view kick_consent = "https://id.kick.com/oauth/authorize";
inline constexpr std::string_view kick_token = "https://id.kick.com/oauth/token";
inline constexpr std::string_view kick_scope = "user:read channel:read events:subscribe chat:write moderation:chat_message:manage";
inline constexpr std::string_view twitch_activate_short = "www.twitch.tv/activate";

}  // namespace chat::endpoints
