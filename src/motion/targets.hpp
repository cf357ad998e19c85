// Making an animation's tracks ready against OBS: each track's target is
// resolved to the fields its write requests need, and the target's current
// values are read so a field not keyed at t=0 starts from where it is.
//
// Runs on the caller's thread and blocks on each OBS answer (30 s at most);
// only reads are sent.
#pragma once

#include <string>

#include "core/result.hpp"
#include "motion/animation.hpp"

namespace obs {
class Client;
}

namespace motion {

struct PreparedTrack {
  Track track;
  Json target_fields = Json::object();     // what addresses the target in requests
  Json starting_values = Json::object();   // field -> current value; empty when OBS gave nothing usable
};

// The live program scene's name (an empty name is returned as it is), or the
// OBS failure text, or "OBS reported no program scene".
core::Result<std::string> current_program_scene(const obs::Client& client);

// Resolves `track` in OBS and reads its starting values; failure is the OBS
// client's error text or "OBS returned no sceneItemId".
core::Result<PreparedTrack> prepare_track(const obs::Client& client, Track track);

}  // namespace motion
