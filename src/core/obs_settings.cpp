#include "core/obs_settings.hpp"

#include <atomic>
#include <system_error>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"

namespace core::obs_settings {
namespace {

namespace fs = std::filesystem;


constexpr const char* kFileName = "obs.json";
// The OBS agent server's own file; it carries the same connection keys.
constexpr const char* kAgentFileName = "obs-mcp.json";

bool attributes_readable(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

void override_from_env(const char* name, std::string& field) {
  auto value = platform::env::get(name);
  if (value && text::is_valid_utf8(*value)) field = std::move(*value);
}

}  // namespace


Result<ObsSettings> ObsSettings::read_file(const fs::path& file) {
  auto text = storage::read_file(file, storage::kMaxSettingsBytes);
  if (!text) {
    if (text.error().kind == storage::ReadFailure::not_found) return ObsSettings{};
    return fail(storage::describe(file, text.error()));
  }
  return parse(file, *text);
}

Result<ObsSettings> ObsSettings::parse(const fs::path& file, std::string_view text) {
  ObsSettings settings;
  auto status = json::read_object_text(file, text, [&](const json::ObjectReader& reader) {
    return json::first_failure({reader.optional("enabled", settings.enabled), reader.optional("url", settings.url),
                                reader.optional("password", settings.password)});
  });
  if (!status) return std::unexpected(status.error());
  return settings;
}

Result<ObsSettings> ObsSettings::load_file(const fs::path& folder) {
  const fs::path primary = folder / kFileName;
  const fs::path agent = folder / kAgentFileName;
  if (!attributes_readable(primary) && attributes_readable(agent)) return read_file(agent);
  return read_file(primary);
}

Result<ObsSettings> ObsSettings::for_connection(const fs::path& folder) {
  auto settings = load_file(folder);
  if (!settings) return settings;
  if (!settings->enabled) return fail("OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.");
  override_from_env("KIVO_OBS_URL", settings->url);
  override_from_env("KIVO_OBS_PASSWORD", settings->password);
  return settings;
}

std::string ObsSettings::to_json_text() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["enabled"] = enabled;
  out["url"] = url;
  out["password"] = password;
  return json::to_pretty(out);
}

Status ObsSettings::save_file(const fs::path& folder) const {
  // The password is stored in the clear, so only the owner may read the file.
  const std::string text = to_json_text();
  return storage::write_private_file_atomic(folder / kFileName, std::string_view(text));
}

Status set_obs_enabled(const fs::path& folder, bool enabled, ObsUse* use) {
  auto settings = ObsSettings::load_file(folder);
  if (!settings) return std::unexpected(settings.error());
  settings->enabled = enabled;
  if (auto saved = settings->save_file(folder); !saved) return saved;
  if (use != nullptr) use->set(enabled);
  return {};
}

}  // namespace core::obs_settings
