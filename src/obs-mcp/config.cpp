#include "obs-mcp/config.hpp"

#include "core/json.hpp"
#include "core/storage.hpp"

namespace obs_mcp {

core::Result<Config> Config::parse(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(doc.error());
  Config config;
  auto reader = core::json::ObjectReader::of(*doc);
  if (!reader) return core::fail(reader.error());
  auto read = core::json::first_failure({reader->optional("allowOutputs", config.allow_outputs),
                                         reader->optional("allowRemove", config.allow_remove),
                                         reader->optional("allowSecrets", config.allow_secrets)});
  if (!read) return std::unexpected(read.error());
  return config;
}

Config::Read Config::read_file(const std::filesystem::path& path) {
  Read read;
  auto bytes = core::storage::read_file(path, core::storage::kMaxSettingsBytes);
  if (!bytes) {
    if (bytes.error().kind == core::storage::ReadFailure::not_found) {
      read.missing = true;
    } else {
      read.error = core::storage::describe(path, bytes.error());
    }
    return read;
  }
  auto parsed = parse(*bytes);
  if (!parsed) {
    read.error = path.string() + ": " + parsed.error();
    return read;
  }
  read.config = *parsed;
  return read;
}

std::string Config::to_text() const {
  core::json::OrderedJson object = core::json::OrderedJson::object();
  object["allowOutputs"] = allow_outputs;
  object["allowRemove"] = allow_remove;
  object["allowSecrets"] = allow_secrets;
  return core::json::to_pretty(object);
}

core::Status Config::write_file(const std::filesystem::path& path) const {
  return core::storage::write_file_atomic(path, to_text());
}

}  // namespace obs_mcp
