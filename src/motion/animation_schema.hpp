// The input schema of the animation agent tool (`obs_animate`).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace motion {

// A new JSON value each call.
nlohmann::json animation_schema();

}  // namespace motion
