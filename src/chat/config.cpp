#include "chat/config.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "chat/youtube_ref.hpp"
#include "core/builtin_fonts.hpp"
#include "core/json.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "net/url.hpp"
#include "platform/system.hpp"

namespace chat {

using Json = core::json::Json;
using Pointer = core::json::Pointer;

std::string_view json_name(Platform platform) {
  switch (platform) {
    case Platform::twitch: return "twitch";
    case Platform::youtube: return "youtube";
    case Platform::kick: return "kick";
  }
  return "twitch";
}

std::string_view display_name(Platform platform) {
  switch (platform) {
    case Platform::twitch: return "Twitch";
    case Platform::youtube: return "YouTube";
    case Platform::kick: return "Kick";
  }
  return "Twitch";
}

std::optional<Platform> platform_from_json(std::string_view text) {
  if (text == "twitch") return Platform::twitch;
  if (text == "youtube") return Platform::youtube;
  if (text == "kick") return Platform::kick;
  return std::nullopt;
}

bool is_clean_text(std::string_view text) {
  const auto chars = core::text::decode_utf8(text);
  if (!chars) return false;
  for (char32_t c : *chars) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

namespace {

// [SECTION] reading

class Reader {
 public:
  explicit Reader(const core::json::Document& doc) : doc_(doc) {}

  core::Status config(const Json& value, const Pointer& at, Config& out) const {
    static constexpr std::array<std::string_view, 12> keys = {"listen", "token", "sources", "font", "fontSize",
                                                              "textColor", "background", "transparent", "groupUser",
                                                              "autoMod", "phrases", "kickBroker"};
    return fields(value, at, "struct Config", keys, [&](std::size_t index, const Json& v, const Pointer& p) {
      switch (index) {
        case 0: return text(v, p, out.listen);
        case 1: return text(v, p, out.token);
        case 2: return sources(v, p, out.sources);
        case 3: return text(v, p, out.font);
        case 4: return u32(v, p, out.font_size);
        case 5: return text(v, p, out.text_color);
        case 6: return text(v, p, out.background);
        case 7: return boolean(v, p, out.transparent);
        case 8: return boolean(v, p, out.group_user);
        case 9: return boolean(v, p, out.auto_mod);
        case 10: return texts(v, p, out.phrases);
        default: return text(v, p, out.kick_broker);
      }
    });
  }

 private:
  template <std::size_t N, class Field>
  core::Status fields(const Json& value, const Pointer& at, std::string_view what,
                      const std::array<std::string_view, N>& keys, const Field& field) const {
    if (value.is_array()) {
      if (value.size() > N) {
        return core::fail("invalid length " + std::to_string(value.size()) + ", expected at most " + std::to_string(N) +
                          " elements" + doc_.where(at));
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto s = field(i, value[i], at / i); !s) return s;
      }
      return {};
    }
    if (!value.is_object()) return type_error(value, at, what);
    for (std::size_t i = 0; i < N; ++i) {
      const auto it = value.find(std::string(keys[i]));
      if (it == value.end()) continue;
      if (auto s = field(i, *it, at / std::string(keys[i])); !s) return s;
    }
    return {};
  }

  core::Status type_error(const Json& value, const Pointer& at, std::string_view expected) const {
    return core::fail("invalid type: " + core::json::describe(value) + ", expected " + std::string(expected) +
                      doc_.where(at));
  }

  core::Status text(const Json& value, const Pointer& at, std::string& out) const {
    if (!value.is_string()) return type_error(value, at, "a string");
    out = value.get<std::string>();
    return {};
  }

  core::Status boolean(const Json& value, const Pointer& at, bool& out) const {
    if (!value.is_boolean()) return type_error(value, at, "a boolean");
    out = value.get<bool>();
    return {};
  }

  core::Status u32(const Json& value, const Pointer& at, std::uint32_t& out) const {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
      out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
      return {};
    }
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
        value.get<std::int64_t>() <= UINT32_MAX) {
      out = static_cast<std::uint32_t>(value.get<std::int64_t>());
      return {};
    }
    if (value.is_number_integer()) {
      return core::fail("invalid value: " + core::json::describe(value) + ", expected u32" + doc_.where(at));
    }
    return type_error(value, at, "u32");
  }

  core::Status texts(const Json& value, const Pointer& at, std::vector<std::string>& out) const {
    if (!value.is_array()) return type_error(value, at, "a sequence");
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
      std::string item;
      if (auto s = text(value[i], at / i, item); !s) return s;
      out.push_back(std::move(item));
    }
    return {};
  }

  core::Status platform(const Json& value, const Pointer& at, Platform& out) const {
    const Json* named = &value;
    // {"twitch": null} is the same value as "twitch".
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
      const std::string key = value.begin().key();
      if (auto p = platform_from_json(key)) {
        out = *p;
        return {};
      }
      return core::fail("unknown variant `" + key + "`, expected one of `twitch`, `youtube`, `kick`" + doc_.where(at));
    }
    if (!named->is_string()) return type_error(value, at, "enum Platform");
    const std::string text = named->get<std::string>();
    if (auto p = platform_from_json(text)) {
      out = *p;
      return {};
    }
    return core::fail("unknown variant `" + text + "`, expected one of `twitch`, `youtube`, `kick`" + doc_.where(at));
  }

  core::Status sources(const Json& value, const Pointer& at, std::vector<Source>& out) const {
    if (!value.is_array()) return type_error(value, at, "a sequence");
    out.clear();
    static constexpr std::array<std::string_view, 4> keys = {"platform", "channel", "clientId", "enabled"};
    for (std::size_t i = 0; i < value.size(); ++i) {
      Source source;
      auto s = fields(value[i], at / i, "struct Source", keys, [&](std::size_t index, const Json& v, const Pointer& p) {
        switch (index) {
          case 0: return platform(v, p, source.platform);
          case 1: return text(v, p, source.channel);
          case 2: return text(v, p, source.client_id);
          default: return boolean(v, p, source.enabled);
        }
      });
      if (!s) return s;
      out.push_back(std::move(source));
    }
    return {};
  }

  const core::json::Document& doc_;
};

// [SECTION] validation helpers

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_color(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    if (!is_hex(text[i])) return false;
  }
  return true;
}

bool is_channel_name(std::string_view text) {
  if (text.empty() || text.size() > 25) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_client_id(std::string_view text) {
  if (text.size() > 256) return false;
  for (char c : text) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool is_ipv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

std::optional<ListenAddress> parse_listen(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    const std::string address(text.substr(1, close - 1));
    in6_addr parsed{};
    if (address.find('%') != std::string::npos || inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return std::nullopt;
    const auto port = port_number(text.substr(close + 2));
    if (!port) return std::nullopt;
    return ListenAddress{address, *port, true};
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  if (!is_ipv4(host)) return std::nullopt;
  const auto port = port_number(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return ListenAddress{std::string(host), *port, false};
}

core::Result<Config> Config::parse(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(doc.error());
  Config config;
  if (auto read = Reader(*doc).config(doc->root(), Pointer(), config); !read) return core::fail(read.error());
  return config;
}

core::Result<Config> Config::load(const std::filesystem::path& data_dir) {
  const auto path = data_dir / std::string(settings_file_name);
  // A settings file is a few lines; a huge file here is not ours.
  auto text = core::storage::read_file(path, 16u << 20);
  if (!text) {
    if (text.error().kind == core::storage::ReadFailure::not_found) return Config{};
    return core::fail(core::storage::describe(path, text.error()));
  }
  if (!core::text::is_valid_utf8(*text)) return core::fail(path.string() + ": stream did not contain valid UTF-8");
  auto config = parse(*text);
  if (!config) return core::fail(path.string() + ": " + config.error());
  return config;
}

core::Status Config::check_value(const nlohmann::json& value) {
  auto parsed = parse(value.dump());
  if (!parsed) return core::fail(parsed.error());
  return {};
}

std::optional<std::string> Config::validate() const {
  const auto address = parse_listen(listen);
  if (!address) return "Listen address must be IP:port";
  bool loopback = address->address.starts_with("127.");
  if (address->v6) {
    in6_addr parsed{};
    loopback = inet_pton(AF_INET6, address->address.c_str(), &parsed) == 1 &&
               std::memcmp(&parsed, &in6addr_loopback, sizeof parsed) == 0;
  }
  if (!loopback) return "Chat listens on loopback; expose a hosted broker through an HTTPS reverse proxy";
  bool token_ok = token.size() == 64;
  for (char c : token) token_ok = token_ok && is_hex(c);
  if (!token_ok) return "The page token in chat.json is invalid. Clear it to make a new one.";
  if (sources.size() > 8) return "Chat reads at most 8 channels";
  if (!core::fonts::is_valid_font_name(font)) return "Choose a font from the list";
  if (font_size < 10 || font_size > 64) return "Font size must be from 10 to 64 px";
  if (!is_color(text_color)) return "Text color must be a hex color such as #293e47";
  if (!is_color(background)) return "Background must be a hex color such as #ffffff";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& source = sources[i];
    if (!source.enabled) continue;
    for (std::size_t j = 0; j < i; ++j) {
      const Source& earlier = sources[j];
      if (earlier.enabled && earlier.platform == source.platform && earlier.channel == source.channel) {
        return "Duplicate chat source";
      }
    }
    if (source.platform == Platform::youtube) {
      if (!source.channel.empty()) {
        if (auto id = runtime::youtube_video_id(source.channel); !id) return id.error();
      }
    } else if (!is_channel_name(source.channel)) {
      return std::string(display_name(source.platform)) + ": enter the channel name as it appears in its URL";
    }
    if (!is_client_id(source.client_id)) return "Invalid provider client id";
  }
  if (phrases.size() > 50) return "Use up to fifty nonempty phrases of at most 120 characters";
  for (const std::string& phrase : phrases) {
    if (core::text::trim(phrase).empty() || phrase.size() > 120 || !is_clean_text(phrase)) {
      return "Use up to fifty nonempty phrases of at most 120 characters";
    }
  }
  if (!kick_broker.empty()) {
    auto url = net::parse_url(kick_broker);
    if (!url) return "Invalid broker URL";
    if (url->scheme != "https" || !url->user.empty() || !url->password.empty() || url->query || url->fragment) {
      return "Kick broker must be HTTPS without URL credentials, query or fragment";
    }
  }
  return std::nullopt;
}

nlohmann::ordered_json Config::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["listen"] = listen;
  out["token"] = token;
  out["sources"] = nlohmann::ordered_json::array();
  for (const Source& source : sources) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["platform"] = json_name(source.platform);
    item["channel"] = source.channel;
    item["clientId"] = source.client_id;
    item["enabled"] = source.enabled;
    out["sources"].push_back(std::move(item));
  }
  out["font"] = font;
  out["fontSize"] = font_size;
  out["textColor"] = text_color;
  out["background"] = background;
  out["transparent"] = transparent;
  out["groupUser"] = group_user;
  out["autoMod"] = auto_mod;
  out["phrases"] = phrases;
  out["kickBroker"] = kick_broker;
  return out;
}

std::string Config::to_text() const { return core::json::to_pretty(to_json()); }

std::string new_page_token() {
  std::array<unsigned char, 32> bytes{};
  platform::system::random_bytes(bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace chat
