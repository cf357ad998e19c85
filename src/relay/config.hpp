// The relay settings file `relay.json`: where the relay listens, the
// application name and ingest key the streaming application must use, and
// the destinations, each with an optional re-encode profile.
//
// Reading is lenient about what it does not know (unlisted keys are skipped
// and lost at the next save; missing keys take their defaults; every record
// may also be a JSON array of its values in key order) and strict about
// types: texts must be strings, flags booleans, numbers integers from 0 to
// 4294967295. A key given twice, a byte-order mark, invalid UTF-8 or text
// after the value make the file unreadable. Failure messages say what is
// wrong and where, never quoting the file (it holds stream keys).
//
// Writing is two-space JSON in key order with one final line feed, atomic,
// and private to the user (0600): the file holds every key in plain text.
//
// Plain values; every function may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace relay {

// A re-encode profile (the destination's `transcode`).
struct Profile {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  std::uint32_t bitrate_kbps = 6000;  // `bitrateKbps`, video only
  std::string encoder = "libx264";
  bool crop = false;  // true: cover the size and crop; false: fit and pad

  bool operator==(const Profile&) const = default;
};

// One push target.
struct Destination {
  std::string name;
  std::string url;
  std::string key;
  bool enabled = true;
  std::optional<Profile> transcode;  // none: an unchanged copy

  bool operator==(const Destination&) const = default;
};

struct Config {
  std::string listen = "127.0.0.1:1935";
  std::string app = "live";
  std::string ingest_key;  // `ingestKey`
  std::vector<Destination> destinations;

  bool operator==(const Config&) const = default;

  // A missing file gives the defaults and writes nothing. Failure: "<path>:
  // <reason>" (with the line and column of a parse fault).
  static core::Result<Config> load(const std::filesystem::path& path);
  // Reads an already parsed value (a settings restore); the message carries
  // no position.
  static core::Result<Config> from_value(const nlohmann::json& value);
  // Reads text as the file reader does; failure without the path prefix.
  static core::Result<Config> parse(std::string_view text);

  // The file's bytes.
  std::string to_text() const;
  // Writes the file atomically with mode 0600; failure names the path and
  // the system's reason.
  core::Status save(const std::filesystem::path& path) const;

  // The copy a relay on a server should run: a loopback listen address
  // becomes "0.0.0.0:1935"; everything else is kept as it is.
  Config for_server() const;
};

namespace config {

// 32 lower-case hexadecimal characters from 16 random bytes.
std::string new_ingest_key();

// Before a settings file that could not be read is first replaced, keeps it
// beside itself as "<name>.bad" (replacing an older one) so the user's
// keys and destinations are not lost. Failure: the system's reason.
core::Status keep_unreadable(const std::filesystem::path& path);

}  // namespace config

}  // namespace relay
