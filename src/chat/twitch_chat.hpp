// Twitch chat over IRC with message tags, on TLS (port 6697): one
// connection attempt of a reader, and how each received line changes the
// chat state. Runs on the source's reader thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/runtime.hpp"

namespace chat::twitch_chat {

// Writes a whole line to the connection; false when that failed.
using Writer = std::function<bool(std::string_view)>;

// A chat message from a PRIVMSG of room `room_id`, or none.
std::optional<Message> parse_privmsg(std::string_view line, std::string_view room_id, std::string_view channel);
std::string unescape_tag_value(std::string_view value);
std::optional<std::string> notice_kind(std::string_view tags);

// One received line (with its line terminator); a failure text ends the connection.
std::optional<std::string> handle_line(std::string_view line, const Source& source, std::string_view room_id,
                                       const runtime::ChannelAccess& access, runtime::Shared& shared,
                                       const Writer& write);

// One connection attempt: none when it ended because the stop flag was
// set, else the status text it failed with.
std::optional<std::string> run_connection(const Source& source, const std::shared_ptr<runtime::Shared>& shared);

// The reconnect loop of a reader thread.
void run_reader(const Source& source, const std::shared_ptr<runtime::Shared>& shared);

}  // namespace chat::twitch_chat
