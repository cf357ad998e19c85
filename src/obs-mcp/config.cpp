#include "obs-mcp/config.hpp"

#include "core/json.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "obs-mcp/redact.hpp"
#include "obs/client.hpp"
#include "platform/env.hpp"

#include <chrono>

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


std::string Config::to_text_keeping(std::string_view existing) const {
  auto doc = core::json::parse(existing);
  if (!doc || !doc->root().is_object()) return to_text();
  // Read again keeping the file's member order for what we write back.
  const auto ordered = core::json::OrderedJson::parse(existing, nullptr, false);
  if (ordered.is_discarded() || !ordered.is_object()) return to_text();
  core::json::OrderedJson object = core::json::OrderedJson::object();
  object["allowOutputs"] = allow_outputs;
  object["allowRemove"] = allow_remove;
  object["allowSecrets"] = allow_secrets;
  for (const auto& [key, value] : ordered.items()) {
    if (key != "allowOutputs" && key != "allowRemove" && key != "allowSecrets") object[key] = value;
  }
  return core::json::to_pretty(object);
}

core::Status Config::write_file(const std::filesystem::path& path) const {
  auto existing = core::storage::read_file(path, core::storage::kMaxSettingsBytes);
  const std::string text = existing ? to_text_keeping(*existing) : to_text();
  return core::storage::write_private_file_atomic(path, text);
}

}  // namespace obs_mcp

namespace obs_mcp::config {

namespace {

bool is_output_control(std::string_view type, const nlohmann::json* data) {
  if (obs::is_output_request(type)) return true;
  if (type != "TriggerHotkeyByName" || data == nullptr || !data->is_object()) return false;
  const auto name = data->find("hotkeyName");
  if (name == data->end() || !name->is_string()) return false;
  const std::string lower = core::text::ascii_lower(name->get_ref<const std::string&>());
  for (std::string_view word : {"stream", "record", "replay", "virtualcam", "splitfile"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string blocked(std::string_view type, std::string_view label) {
  return std::string(type) + " is blocked: " + std::string(label) +
         " is disabled in kivo-tools (OBS MCP tab, Permissions).";
}

void override_from_env(const char* name, std::string& field) {
  auto value = platform::env::get(name);
  if (value && core::text::is_valid_utf8(*value)) field = std::move(*value);
}

// The request's imageFilePath names something that exists (a link too,
// even one that points nowhere: OBS would write through it).
bool names_existing_file(const nlohmann::json* data) {
  if (data == nullptr || !data->is_object()) return false;
  const auto path = data->find("imageFilePath");
  if (path == data->end() || !path->is_string() || path->get_ref<const std::string&>().empty()) return false;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path->get_ref<const std::string&>(), ec);
  return !ec && std::filesystem::exists(status);
}

bool same_connection(const SettingsState& state, const ObsSettings& settings, const std::optional<std::string>& error) {
  if (state.connection_error || error) return state.connection_error == error;
  return state.connection.url == settings.url && state.connection.password == settings.password &&
         state.connection.enabled == settings.enabled;
}

// "<path>: <message>" with the values taken out of the message part.
std::string safe_file_error(const std::filesystem::path& path, std::string_view text) {
  const std::string prefix = path.string() + ": ";
  if (text.starts_with(prefix)) return prefix + without_values(text.substr(prefix.size()));
  return without_values(text);
}

}  // namespace

std::optional<std::string> gate_request(const Config& permissions, std::string_view type,
                                        const nlohmann::json* data) {
  if (!permissions.allow_secrets && (type == "GetStreamServiceSettings" || type == "SetStreamServiceSettings")) {
    return blocked(type, "access to stream keys and other secrets");
  }
  if (!permissions.allow_outputs && is_output_control(type, data)) {
    return blocked(type, "output control (stream, recording, replay buffer, virtual camera)");
  }
  if (!permissions.allow_remove &&
      (type == "RemoveScene" || type == "RemoveInput" || type == "RemoveSceneItem" || type == "RemoveSourceFilter" ||
       type == "RemoveProfile")) {
    return blocked(type, "removing scenes, sources and filters");
  }
  if (!permissions.allow_secrets && data != nullptr && redact::contains_marker(*data)) {
    return std::string(type) + " rejected: requestData contains \"" + std::string(redact::kMarker) +
           "\". Omit redacted fields; settings requests keep existing values for omitted fields.";
  }
  // OBS overwrites whatever the path names (a document became a PNG), and
  // this request needs no permission: only new files may be written.
  if (type == "SaveSourceScreenshot" && names_existing_file(data)) {
    return "SaveSourceScreenshot rejected: imageFilePath names an existing file. Choose a new file name.";
  }
  return std::nullopt;
}

Stamp Stamp::of(const std::filesystem::path& path) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  // Only compared for equality, so the file clock's own epoch will do.
  return {true, std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count()};
}

std::string without_values(std::string_view message) {
  std::string out(message);
  // The position the reader adds at the end stays.
  const std::size_t position = out.rfind(" at line ");
  const std::string tail = position == std::string::npos ? std::string() : out.substr(position);
  std::string head = position == std::string::npos ? out : out.substr(0, position);
  if (const auto token = head.find("; last read: "); token != std::string::npos) head.erase(token);
  if (head.starts_with("invalid type: ")) {
    const auto expected = head.rfind(", expected ");
    head = expected == std::string::npos ? "invalid type" : "invalid type" + head.substr(expected);
  }
  return head + tail;
}

core::Status load(const std::filesystem::path& permissions_path, SettingsState& state) {
  const std::filesystem::path folder =
      permissions_path.has_parent_path() ? permissions_path.parent_path() : std::filesystem::path(".");
  const Stamp permissions_stamp = Stamp::of(permissions_path);
  const Stamp obs_stamp = Stamp::of(folder / "obs.json");
  if (state.loaded && permissions_stamp == state.permissions_stamp && obs_stamp == state.obs_stamp) return {};

  Config::Read read = Config::read_file(permissions_path);
  if (read.error) return core::fail(safe_file_error(permissions_path, *read.error));

  ObsSettings settings;
  std::optional<std::string> error;
  auto loaded = ObsSettings::load_file(folder);
  if (!loaded) {
    const std::filesystem::path obs_file =
        std::filesystem::exists(folder / "obs.json") || !std::filesystem::exists(folder / config_file_name)
            ? folder / "obs.json"
            : folder / config_file_name;
    error = safe_file_error(obs_file, loaded.error());
  } else if (!loaded->enabled) {
    error = std::string(kObsOffText);
  } else {
    settings = std::move(*loaded);
    override_from_env("KIVO_OBS_URL", settings.url);
    override_from_env("KIVO_OBS_PASSWORD", settings.password);
  }
  if (!same_connection(state, settings, error)) state.obs.reset();
  state.connection = std::move(settings);
  state.connection_error = std::move(error);
  state.permissions = read.config;
  state.permissions_stamp = permissions_stamp;
  state.obs_stamp = obs_stamp;
  state.loaded = true;
  return {};
}

}  // namespace obs_mcp::config
