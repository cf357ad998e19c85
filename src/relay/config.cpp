#include "relay/config.hpp"

#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "platform/system.hpp"
#include "relay/address.hpp"

namespace relay {
namespace {

using Json = nlohmann::json;
using Pointer = Json::json_pointer;

// Positions come from the parsed document when there is one.
struct Where {
  const core::json::Document* doc = nullptr;
  std::string at(const Pointer& pointer) const { return doc ? doc->where(pointer) : std::string(); }
};

std::string name_of(const Pointer& pointer) {
  const std::string s = pointer.to_string();
  return s.empty() ? "the settings" : "`" + s + "`";
}

core::Status expect(bool ok, const Pointer& pointer, std::string_view expected, const Where& where) {
  if (ok) return {};
  // Never the value itself: it may be a stream key.
  return core::fail(name_of(pointer) + " must be " + std::string(expected) + where.at(pointer));
}

core::Status read_text(const Json& value, const Pointer& p, std::string& out, const Where& w) {
  if (auto s = expect(value.is_string(), p, "a string", w); !s) return s;
  out = value.get<std::string>();
  return {};
}

core::Status read_flag(const Json& value, const Pointer& p, bool& out, const Where& w) {
  if (auto s = expect(value.is_boolean(), p, "true or false", w); !s) return s;
  out = value.get<bool>();
  return {};
}

core::Status read_u32(const Json& value, const Pointer& p, std::uint32_t& out, const Where& w) {
  const bool ok = (value.is_number_unsigned() && value.get<std::uint64_t>() <= 4294967295u) ||
                  (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
                   value.get<std::int64_t>() <= 4294967295);
  if (auto s = expect(ok, p, "a whole number from 0 to 4294967295", w); !s) return s;
  out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  return {};
}

// Calls `field(index, key, value, pointer)` for each listed member of a
// record written as an object or as an array of values in key order.
template <std::size_t N, class Field>
core::Status read_record(const Json& value, const Pointer& p, const std::array<const char*, N>& keys,
                         std::string_view what, const Where& w, Field field) {
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = value.find(keys[i]);
      if (it == value.end()) continue;
      if (auto s = field(i, *it, p / keys[i]); !s) return s;
    }
    return {};
  }
  if (value.is_array()) {
    if (value.size() > N) {
      return core::fail(name_of(p) + " has " + std::to_string(value.size()) + " values, " + std::string(what) +
                        " take at most " + std::to_string(N) + w.at(p));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto s = field(i, value[i], p / std::to_string(i)); !s) return s;
    }
    return {};
  }
  return core::fail(name_of(p) + " must be " + std::string(what) + w.at(p));
}

constexpr std::array<const char*, 6> kProfileKeys = {"width", "height", "fps", "bitrateKbps", "encoder", "crop"};
constexpr std::array<const char*, 5> kDestinationKeys = {"name", "url", "key", "enabled", "transcode"};
constexpr std::array<const char*, 4> kConfigKeys = {"listen", "app", "ingestKey", "destinations"};

core::Status read_profile(const Json& v, const Pointer& p, Profile& out, const Where& w) {
  return read_record(v, p, kProfileKeys, "a re-encode profile", w, [&](std::size_t i, const Json& f, const Pointer& fp) {
    switch (i) {
      case 0: return read_u32(f, fp, out.width, w);
      case 1: return read_u32(f, fp, out.height, w);
      case 2: return read_u32(f, fp, out.fps, w);
      case 3: return read_u32(f, fp, out.bitrate_kbps, w);
      case 4: return read_text(f, fp, out.encoder, w);
      default: return read_flag(f, fp, out.crop, w);
    }
  });
}

core::Status read_destination(const Json& v, const Pointer& p, Destination& out, const Where& w) {
  return read_record(v, p, kDestinationKeys, "a destination", w, [&](std::size_t i, const Json& f, const Pointer& fp) {
    switch (i) {
      case 0: return read_text(f, fp, out.name, w);
      case 1: return read_text(f, fp, out.url, w);
      case 2: return read_text(f, fp, out.key, w);
      case 3: return read_flag(f, fp, out.enabled, w);
      default:
        if (f.is_null()) {
          out.transcode.reset();
          return core::Status{};
        }
        out.transcode.emplace();
        return read_profile(f, fp, *out.transcode, w);
    }
  });
}

core::Result<Config> read_config(const Json& v, const Where& w) {
  Config out;
  auto status = read_record(v, Pointer(), kConfigKeys, "an object of relay settings", w,
                            [&](std::size_t i, const Json& f, const Pointer& fp) -> core::Status {
                              switch (i) {
                                case 0: return read_text(f, fp, out.listen, w);
                                case 1: return read_text(f, fp, out.app, w);
                                case 2: return read_text(f, fp, out.ingest_key, w);
                                default: break;
                              }
                              if (auto s = expect(f.is_array(), fp, "a list of destinations", w); !s) return s;
                              for (std::size_t d = 0; d < f.size(); ++d) {
                                Destination destination;
                                if (auto s = read_destination(f[d], fp / std::to_string(d), destination, w); !s)
                                  return s;
                                out.destinations.push_back(std::move(destination));
                              }
                              return {};
                            });
  if (!status) return core::fail(status.error());
  return out;
}

// The JSON reader's description of a fault, without the text it quotes
// ("; last read: '...'"), which may be part of a stream key.
std::string without_quoted_text(std::string message) {
  const auto quoted = message.find("; last read: ");
  if (quoted == std::string::npos) return message;
  const auto position = message.rfind(" at line ");
  const std::string tail = position != std::string::npos && position > quoted ? message.substr(position) : "";
  return message.substr(0, quoted) + tail;
}

core::Result<Config> parse_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return core::fail("the file starts with a byte-order mark at line 1 column 1");
  if (!core::text::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(without_quoted_text(doc.error()));
  return read_config(doc->root(), Where{&*doc});
}

core::json::OrderedJson profile_json(const Profile& p) {
  core::json::OrderedJson j = core::json::OrderedJson::object();
  j["width"] = p.width;
  j["height"] = p.height;
  j["fps"] = p.fps;
  j["bitrateKbps"] = p.bitrate_kbps;
  j["encoder"] = p.encoder;
  j["crop"] = p.crop;
  return j;
}

}  // namespace

core::Result<Config> Config::parse(std::string_view text) { return parse_text(text); }

core::Result<Config> Config::from_value(const nlohmann::json& value) { return read_config(value, Where{}); }

core::Result<Config> Config::load(const std::filesystem::path& path) {
  auto text = core::storage::read_file(path, UINT64_MAX);
  if (!text) {
    if (text.error().kind == core::storage::ReadFailure::not_found) return Config{};
    return core::fail(core::storage::describe(path, text.error()));
  }
  auto config = parse_text(*text);
  if (!config) return core::fail(path.string() + ": " + config.error());
  return config;
}

std::string Config::to_text() const {
  core::json::OrderedJson j = core::json::OrderedJson::object();
  j["listen"] = listen;
  j["app"] = app;
  j["ingestKey"] = ingest_key;
  j["destinations"] = core::json::OrderedJson::array();
  for (const Destination& d : destinations) {
    core::json::OrderedJson dj = core::json::OrderedJson::object();
    dj["name"] = d.name;
    dj["url"] = d.url;
    dj["key"] = d.key;
    dj["enabled"] = d.enabled;
    if (d.transcode) dj["transcode"] = profile_json(*d.transcode);
    j["destinations"].push_back(std::move(dj));
  }
  return core::json::to_pretty(j);
}

core::Status Config::save(const std::filesystem::path& path) const {
  return core::storage::write_private_file_atomic(path, to_text());
}

Config Config::for_server() const {
  Config copy = *this;
  auto address = parse_socket_address(core::text::trim(listen));
  if (address && address->is_loopback()) copy.listen = "0.0.0.0:1935";
  return copy;
}

namespace config {

std::string new_ingest_key() {
  std::array<unsigned char, 16> bytes{};
  platform::system::random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

core::Status keep_unreadable(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::filesystem::path bad = path;
  bad += ".bad";
  std::filesystem::rename(path, bad, ec);
  if (ec) return core::fail("Could not keep " + path.string() + " as " + bad.string() + ": " + ec.message());
  return {};
}

}  // namespace config

}  // namespace relay
