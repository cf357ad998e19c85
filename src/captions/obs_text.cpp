#include "captions/obs_text.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "core/text.hpp"

namespace captions {

namespace {

constexpr std::array<std::string_view, 5> text_kinds = {"text_gdiplus_v3", "text_gdiplus_v2", "text_gdiplus",
                                                        "text_ft2_source_v2", "text_ft2_source"};

bool is_true(const obs::Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

const obs::Json* member(const obs::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string string_or_empty(const obs::Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

bool is_text_source_kind(std::string_view kind) {
  return std::find(text_kinds.begin(), text_kinds.end(), kind) != text_kinds.end();
}

bool usable_text_source_name(std::string_view name) {
  if (name.size() > 128) return false;
  const auto decoded = core::text::decode_utf8(name);
  if (!decoded) return false;
  return std::none_of(decoded->begin(), decoded->end(),
                      [](char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

core::Result<obs::Json> obs_request(const obs::Client& client, std::string_view request_type, obs::Json data) {
  auto reply = client.request(request_type, std::move(data), 5);
  if (!reply) return core::fail(reply.error().display());
  return std::move(*reply);
}

core::Result<std::shared_ptr<obs::Client>> ObsAccess::connect() const {
  if (!settings) return core::fail("OBS settings are not available");
  obs::SharedClient slot(settings, use);
  return slot.get();
}

core::Result<ObsTextSource> ObsTextSource::open(std::string name, std::shared_ptr<obs::Client> client) {
  if (!usable_text_source_name(name)) return core::fail("Invalid OBS text source");
  auto reply = obs_request(*client, "GetInputSettings", {{"inputName", name}});
  if (!reply) return core::fail(reply.error());
  const auto* kind = member(*reply, "inputKind");
  if (kind == nullptr || !kind->is_string() || !is_text_source_kind(kind->get<std::string>()))
    return core::fail("\"" + name + "\" is not an OBS text source");
  const auto* settings = member(*reply, "inputSettings");
  if (settings != nullptr && settings->is_object() && (is_true(*settings, "read_from_file") || is_true(*settings, "from_file")))
    return core::fail("Turn off Read from file on \"" + name + "\" in OBS");
  ObsTextSource source;
  source.original_text_ = string_or_empty(settings != nullptr ? member(*settings, "text") : nullptr);
  source.last_written_ = source.original_text_;
  source.name_ = std::move(name);
  source.client_ = std::move(client);
  return source;
}

core::Status ObsTextSource::write(std::string_view text) {
  auto reply = obs_request(*client_, "GetInputSettings", {{"inputName", name_}});
  if (!reply) return core::fail(reply.error());
  const auto* kind = member(*reply, "inputKind");
  const auto* settings = member(*reply, "inputSettings");
  const bool file_mode =
      settings != nullptr && settings->is_object() && (is_true(*settings, "read_from_file") || is_true(*settings, "from_file"));
  if (kind == nullptr || !kind->is_string() || !is_text_source_kind(kind->get<std::string>()) || file_mode)
    return core::fail("OBS text source settings changed. Preview or captions stopped to preserve them.");
  const std::string current = string_or_empty(settings != nullptr ? member(*settings, "text") : nullptr);
  if (current != last_written_)
    return core::fail("OBS text source was edited. Live captions stopped to preserve the edit.");
  auto set = obs_request(*client_, "SetInputSettings",
                         {{"inputName", name_}, {"inputSettings", {{"text", std::string(text)}}}, {"overlay", true}});
  if (!set) return core::fail(set.error());
  last_written_ = std::string(text);
  return {};
}

core::Result<std::vector<std::string>> list_text_sources_job(const ObsAccess& obs) {
  auto client = obs.connect();
  if (!client) return core::fail(client.error());
  auto reply = obs_request(**client, "GetInputList", nullptr);
  if (!reply) return core::fail(reply.error());
  const auto* inputs = member(*reply, "inputs");
  if (inputs == nullptr || !inputs->is_array()) return core::fail("OBS did not list inputs");
  std::vector<std::string> names;
  for (const auto& input : *inputs) {
    if (names.size() == 128) break;
    if (!input.is_object()) continue;
    std::string kind = string_or_empty(member(input, "unversionedInputKind"));
    const auto* unversioned = member(input, "unversionedInputKind");
    if (unversioned == nullptr || !unversioned->is_string()) kind = string_or_empty(member(input, "inputKind"));
    if (!is_text_source_kind(kind)) continue;
    const auto* name = member(input, "inputName");
    if (name == nullptr || !name->is_string() || !usable_text_source_name(name->get<std::string>())) continue;
    names.push_back(name->get<std::string>());
  }
  std::stable_sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

core::Status preview_in_obs_job(const ObsAccess& obs, std::string name, std::string sample,
                                core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
                                std::chrono::milliseconds length) {
  auto client = obs.connect();
  if (!client) return core::fail(client.error());
  auto source = ObsTextSource::open(std::move(name), *client);
  if (!source) return core::fail(source.error());
  if (cancel.is_cancelled()) return core::cancelled();
  if (auto written = source->write(sample); !written) return written;
  const auto started = std::chrono::steady_clock::now();
  while (!cancel.is_cancelled()) {
    const auto elapsed = std::max(std::chrono::steady_clock::now() - started, std::chrono::steady_clock::duration{});
    if (elapsed >= length) break;
    job.set_progress(static_cast<float>(std::chrono::duration<double>(elapsed).count() /
                                        std::chrono::duration<double>(length).count()),
                     "Sample caption visible in OBS");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string original = source->original_text();
  if (auto restored = source->write(original); !restored) return restored;
  if (cancel.is_cancelled()) return core::cancelled();
  job.complete("Preview finished. Original OBS text restored.");
  return {};
}

std::string sample_caption(std::string_view language) {
  if (language == "es") return "Subtítulo de ejemplo de kivo-tools";
  if (language == "fr") return "Exemple de sous-titre de kivo-tools";
  return "Sample caption from kivo-tools";
}

}  // namespace captions
