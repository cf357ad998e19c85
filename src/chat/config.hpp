// The chat settings: `chat.json` in the data folder, shared by the Chat tab
// and the chat broker. Loading never validates; `Config::validate` is the
// separate step that starting chat and saving run. Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace chat {

inline constexpr std::string_view settings_file_name = "chat.json";

enum class Platform : std::uint8_t { twitch = 0, youtube = 1, kick = 2 };

// "twitch", "youtube", "kick".
std::string_view json_name(Platform platform);
// "Twitch", "YouTube", "Kick".
std::string_view display_name(Platform platform);
std::optional<Platform> platform_from_json(std::string_view text);

// One channel to read.
struct Source {
  Platform platform = Platform::twitch;
  std::string channel;    // Twitch/Kick: the name in the channel's address; YouTube: a live video, or empty
  std::string client_id;  // override of the provider's public client identifier; empty: the default
  bool enabled = false;

  bool operator==(const Source&) const = default;
};

struct Config {
  std::string listen = "127.0.0.1:4480";
  std::string token;  // the page token; 64 hexadecimal digits once made
  std::vector<Source> sources;
  std::string font = "Atkinson Hyperlegible Next";
  std::uint32_t font_size = 18;  // px
  std::string text_color = "#293e47";
  std::string background = "#ffffff";
  bool transparent = true;
  bool group_user = true;
  bool auto_mod = false;
  std::vector<std::string> phrases = {"cheap viewers", "buy followers"};
  std::string kick_broker;  // https address of a hosted broker; empty: Kick webhooks arrive here

  bool operator==(const Config&) const = default;

  // `chat.json` of `data_dir`. A missing file gives the defaults; another
  // failure "<path>: <reason>" (a JSON fault with its line and column).
  static core::Result<Config> load(const std::filesystem::path& data_dir);
  // The text of a settings file, by the same rules; a failure is the reader's
  // description alone.
  static core::Result<Config> parse(std::string_view text);
  // Whether a JSON value reads as settings (for a settings backup); nothing
  // is validated or stored.
  static core::Status check_value(const nlohmann::json& value);

  // The message of the first rule that fails, or none.
  std::optional<std::string> validate() const;

  // The file's text: two-space indentation, all twelve keys in their order,
  // one line feed at the end.
  std::string to_text() const;
  nlohmann::ordered_json to_json() const;
};

// 32 random bytes as 64 lower-case hexadecimal digits.
std::string new_page_token();

// True for a loopback IP socket address as `listen` allows it ("127.x.y.z:port", "[::1]:port").
struct ListenAddress {
  std::string address;  // without brackets
  std::uint16_t port = 0;
  bool v6 = false;
};
std::optional<ListenAddress> parse_listen(std::string_view text);

// No character below U+0020 and none from U+007F to U+009F (and valid UTF-8).
bool is_clean_text(std::string_view text);

}  // namespace chat
