#include "chat/twitch_chat.hpp"

#include <map>

#include "core/json.hpp"
#include "chat/endpoints.hpp"
#include "chat/oauth.hpp"
#include "chat/provider.hpp"
#include "core/text.hpp"
#include "net/tls_socket.hpp"

namespace chat::twitch_chat {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::map<std::string, std::string, std::less<>> tag_map(std::string_view tags) {
  std::map<std::string, std::string, std::less<>> out;
  while (true) {
    const std::size_t semi = tags.find(';');
    const std::string_view piece = tags.substr(0, semi);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      out[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    tags.remove_prefix(semi + 1);
  }
  return out;
}

// The text up to the first blank, leading at signs removed.
std::string_view tag_section(std::string_view line) {
  std::string_view head = line.substr(0, line.find(' '));
  while (!head.empty() && head.front() == '@') head.remove_prefix(1);
  return head;
}

std::string_view trim_trailing(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_login(std::string_view text) {
  if (text.empty() || text.size() > 25) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

using core::json::member;

}  // namespace

std::string unescape_tag_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (i + 1 >= value.size()) break;  // a lone backslash at the end is dropped
    const char next = value[++i];
    switch (next) {
      case ':': out += ';'; break;
      case 's': out += ' '; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: out += next; break;
    }
  }
  return out;
}

std::optional<std::string> notice_kind(std::string_view tags) {
  while (true) {
    const std::size_t semi = tags.find(';');
    const std::string_view piece = tags.substr(0, semi);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "msg-id") return std::string(piece.substr(eq + 1));
    if (semi == std::string_view::npos) return std::nullopt;
    tags.remove_prefix(semi + 1);
  }
}

std::optional<Message> parse_privmsg(std::string_view line, std::string_view room_id, std::string_view channel) {
  if (line.empty() || line.front() != '@') return std::nullopt;
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto tags = tag_map(line.substr(1, blank - 1));
  const std::string_view rest = line.substr(blank + 1);
  const auto room = tags.find("room-id");
  if (room == tags.end() || room->second != room_id) return std::nullopt;
  if (const auto source_room = tags.find("source-room-id"); source_room != tags.end() && source_room->second != room_id) {
    return std::nullopt;
  }
  const std::size_t privmsg = rest.find(" PRIVMSG ");
  if (privmsg == std::string_view::npos) return std::nullopt;
  const std::string_view after = rest.substr(privmsg + 9);
  const std::size_t colon = after.find(" :");
  if (colon == std::string_view::npos) return std::nullopt;
  const auto id = tags.find("id");
  const auto user = tags.find("user-id");
  const auto display = tags.find("display-name");
  if (id == tags.end() || user == tags.end() || display == tags.end()) return std::nullopt;
  Message m;
  m.platform = Platform::twitch;
  m.channel_id = std::string(room_id);
  m.channel_name = std::string(channel);
  m.message_id = id->second;
  m.user_id = user->second;
  m.name = unescape_tag_value(display->second);
  m.text = std::string(trim_trailing(after.substr(colon + 2)));
  const auto mod = tags.find("mod");
  m.moderator = mod != tags.end() && mod->second == "1";
  m.owner = m.user_id == room_id;
  return m;
}

std::optional<std::string> handle_line(std::string_view line, const Source& source, std::string_view room_id,
                                       const runtime::ChannelAccess& access, runtime::Shared& shared,
                                       const Writer& write) {
  if (line.starts_with("PING ")) {
    if (!write("PONG " + std::string(line.substr(5)))) return "Chat keepalive failed";
    return std::nullopt;
  }
  const bool is_privmsg = line.find(" PRIVMSG ") != std::string_view::npos;
  if (!is_privmsg && line.find("Login authentication failed") != std::string_view::npos) {
    return "Twitch chat authentication expired; authorize again";
  }
  if (auto message = parse_privmsg(trim_trailing(line), room_id, source.channel)) {
    shared.accept_message(std::move(*message), access);
    return std::nullopt;
  }
  if (line.find(" ROOMSTATE ") != std::string_view::npos) {
    shared.state->set_status(source, "Connected");
  } else if (line.find(" CLEARMSG ") != std::string_view::npos) {
    const auto tags = tag_map(tag_section(line));
    if (const auto target = tags.find("target-msg-id"); target != tags.end()) {
      shared.state->delete_messages(Platform::twitch, room_id, target->second, std::nullopt);
    }
  } else if (line.find(" CLEARCHAT ") != std::string_view::npos) {
    const auto tags = tag_map(tag_section(line));
    const auto room = tags.find("room-id");
    if (room != tags.end() && room->second == room_id) {
      if (const auto user = tags.find("target-user-id"); user != tags.end()) {
        shared.state->delete_messages(Platform::twitch, room_id, std::nullopt, user->second);
      } else {
        shared.state->delete_messages(Platform::twitch, room_id, std::nullopt, std::nullopt);
      }
    }
  } else if (line.find(" USERNOTICE ") != std::string_view::npos) {
    shared.state->push_event("Twitch: " + notice_kind(tag_section(line)).value_or("notice"));
  }
  return std::nullopt;
}

std::optional<std::string> run_connection(const Source& source, const std::shared_ptr<runtime::Shared>& shared) {
  auto token = oauth::provider_tokens(shared->data_dir, source);
  if (!token) return token.error();
  const std::string validate_url(endpoints::twitch_validate);
  auto validation = runtime::provider_request("GET", validate_url, *token, std::nullopt);
  if (!validation) return validation.error();
  const Json* login = member(*validation, "login");
  if (!login || !login->is_string() || !is_login(login->get_ref<const std::string&>())) {
    return "Twitch token is not a user token";
  }
  const Json* user_id = member(*validation, "user_id");
  if (!user_id || !user_id->is_string()) return "Missing Twitch user identity";
  const Json* client_id = member(*validation, "client_id");
  if (!client_id || !client_id->is_string()) return "Missing Twitch client identity";
  if (source.client_id.empty() || client_id->get<std::string>() != source.client_id) {
    return "Set the dedicated desktop Twitch client id that issued this token";
  }
  const Json* scopes = member(*validation, "scopes");
  if (!scopes || !scopes->is_array()) return "Missing Twitch scopes";
  bool can_read = false, can_list_chatters = false;
  for (const Json& scope : *scopes) {
    can_read = can_read || scope == "chat:read";
    can_list_chatters = can_list_chatters || scope == "moderator:read:chatters";
  }
  if (!can_read) return "Authorize the desktop Twitch app with chat:read";
  const std::string helix(endpoints::twitch_helix);
  auto users = runtime::provider_request("GET", helix + "/users?login=" + source.channel, *token,
                                         client_id->get<std::string>());
  if (!users) return users.error();
  const Json* data = member(*users, "data");
  const Json* room = data && data->is_array() && !data->empty() ? member((*data)[0], "id") : nullptr;
  if (!room || !room->is_string()) return "Twitch channel was not found";
  const std::string room_id = room->get<std::string>();
  const runtime::ChannelAccess access{source.channel, room_id, user_id->get<std::string>(), *token,
                                      client_id->get<std::string>(), Platform::twitch};
  shared->register_access(access);

  net::TlsSocketOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.read_timeout = std::chrono::seconds(1);
  options.write_timeout = std::chrono::seconds(5);
  auto socket = net::TlsSocket::connect(std::string(endpoints::twitch_irc_host),
                                        static_cast<std::uint16_t>(endpoints::twitch_irc_port), options);
  if (!socket) {
    using Step = net::TlsConnectError::Step;
    switch (socket.error().step) {
      case Step::resolve: return "Twitch DNS failed";
      case Step::no_address: return "Twitch DNS returned no address";
      case Step::connect: return "Twitch chat connection failed";
      case Step::read_timeout: return "Cannot set chat timeout";
      case Step::write_timeout: return "Cannot set chat write timeout";
      case Step::server_name: return "Invalid Twitch TLS name";
      case Step::setup: return "Twitch TLS setup failed";
      case Step::handshake: return "Twitch chat authorization failed";
    }
  }
  net::TlsSocket& connection = **socket;
  const std::string login_lines = "PASS oauth:" + *token + "\r\nNICK " + login->get<std::string>() +
                                  "\r\nCAP REQ :twitch.tv/tags twitch.tv/commands\r\nJOIN #" + source.channel + "\r\n";
  if (!connection.write_all(login_lines)) return "Twitch chat authorization failed";
  shared->state->set_status(source, "Connecting to chat");

  auto validated_at = Clock::now();
  auto chatters_at = Clock::now() - std::chrono::seconds(60);
  std::string line;
  std::string buffer(8192, '\0');
  std::size_t buffered = 0, used = 0;
  const Writer write = [&connection](std::string_view bytes) { return connection.write_all(bytes); };
  while (true) {
    if (shared->stop.load()) {
      connection.close();
      return std::nullopt;
    }
    // Up to and including the next line feed, through the 8 KiB buffer.
    bool complete = false;
    bool timed_out = false;
    while (!complete) {
      if (used == buffered) {
        auto read = connection.read(std::span<char>(buffer.data(), buffer.size()));
        if (read.status == net::TlsSocket::ReadStatus::timeout) {
          timed_out = true;
          break;
        }
        if (read.status == net::TlsSocket::ReadStatus::error) return "Twitch chat read failed";
        if (read.status == net::TlsSocket::ReadStatus::closed) return "Twitch chat disconnected";
        buffered = read.bytes;
        used = 0;
      }
      const std::string_view available(buffer.data() + used, buffered - used);
      const std::size_t lf = available.find('\n');
      const std::size_t take = lf == std::string_view::npos ? available.size() : lf + 1;
      line.append(available.substr(0, take));
      used += take;
      complete = lf != std::string_view::npos;
      // A peer that never ends its line and never pauses is cut off too.
      if (!complete && line.size() > 64 * 16384) break;
    }
    if (timed_out || !complete) {
      if (line.size() > 16384) return "Twitch chat frame exceeds limit";
    } else {
      if (line.size() > 16384) return "Twitch chat message exceeds limit";
      const std::string text = core::text::lossy_utf8(line);
      line.clear();
      if (auto failed = handle_line(text, source, room_id, access, *shared, write)) return failed;
    }
    // Periodic tasks.
    if (Clock::now() - validated_at >= std::chrono::seconds(3600)) {
      validated_at = Clock::now();
      auto renewed = oauth::provider_tokens(shared->data_dir, source);
      if (!renewed) return renewed.error();
      auto again = runtime::provider_request("GET", validate_url, *renewed, std::nullopt);
      if (!again) return again.error();
      const Json* uid = member(*again, "user_id");
      const Json* cid = member(*again, "client_id");
      if (!uid || !uid->is_string() || *uid != *user_id || !cid || !cid->is_string() || *cid != *client_id) {
        return "Twitch authorization identity changed";
      }
      if (*renewed != *token) return "Twitch token renewed; reconnecting";
    }
    if (Clock::now() - chatters_at > std::chrono::seconds(60)) {
      chatters_at = Clock::now();
      if (can_list_chatters) {
        auto chatters = runtime::provider_request("GET",
                                                  helix + "/chat/chatters?broadcaster_id=" + room_id +
                                                      "&moderator_id=" + user_id->get<std::string>() + "&first=200",
                                                  *token, client_id->get<std::string>());
        if (chatters) {
          std::vector<std::string> names;
          if (const Json* list = member(*chatters, "data"); list && list->is_array()) {
            for (const Json& item : *list) {
              if (const Json* name = member(item, "user_name"); name && name->is_string()) {
                names.push_back(name->get<std::string>());
              }
            }
          }
          shared->state->set_chatters(std::move(names));
        }
      }
    }
  }
}

void run_reader(const Source& source, const std::shared_ptr<runtime::Shared>& shared) {
  auto wait = std::chrono::seconds(1);
  while (!shared->stop.load()) {
    auto failed = run_connection(source, shared);
    if (!failed) continue;
    shared->state->set_status(source, *failed);
    if (!shared->wait(wait)) break;
    wait = std::min(wait, std::chrono::seconds(15)) * 2;
  }
}

}  // namespace chat::twitch_chat
