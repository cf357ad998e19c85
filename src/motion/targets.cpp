#include "motion/targets.hpp"

#include "obs/client.hpp"

namespace motion {

namespace {

constexpr std::uint64_t kReadWaitSeconds = 30;

core::Result<Json> read(const obs::Client& client, std::string_view type, Json data) {
  auto answer = client.request(type, std::move(data), kReadWaitSeconds);
  if (!answer) return core::fail(answer.error().display());
  return std::move(*answer);
}

// The object at `key` of `answer`; any other value counts as an empty object.
Json object_at(const Json& answer, const char* key) {
  if (answer.is_object()) {
    const auto it = answer.find(key);
    if (it != answer.end() && it->is_object()) return *it;
  }
  return Json::object();
}

Json member_or_null(const Json& answer, const char* key) {
  if (!answer.is_object()) return nullptr;
  const auto it = answer.find(key);
  return it == answer.end() ? Json(nullptr) : *it;
}

// Defaults with the current settings written over them.
Json merged(Json defaults, const Json& current) {
  for (const auto& [key, value] : current.items()) defaults[key] = value;
  return defaults;
}

}  // namespace

core::Result<std::string> current_program_scene(const obs::Client& client) {
  auto answer = read(client, "GetCurrentProgramScene", nullptr);
  if (!answer) return core::fail(answer.error());
  if (answer->is_object()) {
    for (const char* key : {"sceneName", "currentProgramSceneName"}) {
      const auto it = answer->find(key);
      if (it != answer->end() && it->is_string()) return it->get<std::string>();
    }
  }
  return core::fail("OBS reported no program scene");
}

core::Result<PreparedTrack> prepare_track(const obs::Client& client, Track track) {
  PreparedTrack prepared;
  switch (track.target) {
    case TrackTarget::transform: {
      std::string scene;
      if (track.scene_name) {
        scene = *track.scene_name;
      } else {
        auto program = current_program_scene(client);
        if (!program) return core::fail(program.error());
        scene = *program;
      }
      std::int64_t id = 0;
      if (track.scene_item_id) {
        id = *track.scene_item_id;
      } else {
        auto answer = read(client, "GetSceneItemId",
                           Json{{"sceneName", scene}, {"sourceName", track.source_name.value_or("")}});
        if (!answer) return core::fail(answer.error());
        const Json found = member_or_null(*answer, "sceneItemId");
        if (found.is_number_integer() && !found.is_number_unsigned()) {
          id = found.get<std::int64_t>();
        } else if (found.is_number_unsigned() && found.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
          id = static_cast<std::int64_t>(found.get<std::uint64_t>());
        } else {
          return core::fail("OBS returned no sceneItemId");
        }
      }
      auto transform = read(client, "GetSceneItemTransform", Json{{"sceneName", scene}, {"sceneItemId", id}});
      if (!transform) return core::fail(transform.error());
      prepared.starting_values = object_at(*transform, "sceneItemTransform");
      prepared.target_fields = Json{{"sceneName", scene}, {"sceneItemId", id}};
      break;
    }
    case TrackTarget::filter: {
      const Json names = {{"sourceName", track.source_name.value_or("")}, {"filterName", track.filter_name.value_or("")}};
      auto filter = read(client, "GetSourceFilter", names);
      if (!filter) return core::fail(filter.error());
      auto defaults =
          read(client, "GetSourceFilterDefaultSettings", Json{{"filterKind", member_or_null(*filter, "filterKind")}});
      if (!defaults) return core::fail(defaults.error());
      prepared.starting_values =
          merged(object_at(*defaults, "defaultFilterSettings"), object_at(*filter, "filterSettings"));
      prepared.target_fields = names;
      break;
    }
    case TrackTarget::input: {
      const Json name = {{"inputName", track.input_name.value_or("")}};
      auto settings = read(client, "GetInputSettings", name);
      if (!settings) return core::fail(settings.error());
      auto defaults =
          read(client, "GetInputDefaultSettings", Json{{"inputKind", member_or_null(*settings, "inputKind")}});
      if (!defaults) return core::fail(defaults.error());
      prepared.starting_values =
          merged(object_at(*defaults, "defaultInputSettings"), object_at(*settings, "inputSettings"));
      prepared.target_fields = name;
      break;
    }
    case TrackTarget::volume:
    case TrackTarget::balance: {
      const Json name = {{"inputName", track.input_name.value_or("")}};
      auto answer =
          read(client, track.target == TrackTarget::volume ? "GetInputVolume" : "GetInputAudioBalance", name);
      if (!answer) return core::fail(answer.error());
      prepared.starting_values = answer->is_object() ? *answer : Json::object();
      prepared.target_fields = name;
      break;
    }
    case TrackTarget::tbar: break;
  }
  prepared.track = std::move(track);
  return prepared;
}

}  // namespace motion
