#include <cmath>

#include "motion/animation.hpp"
#include "motion/timeline.hpp"
#include "obs-mcp/tools.hpp"

namespace obs_mcp::tools {

Reply obs_animate(session::Session& session, const Json& arguments) {
  auto animation = motion::parse_animation(arguments);
  if (!animation) return core::fail(animation.error());
  auto permissions = session.permissions();
  if (!permissions) return core::fail(permissions.error());
  // Cues are sorted by time already; a refusal names the cue's place in that order.
  for (std::size_t i = 0; i < animation->cues.size(); ++i) {
    const motion::Cue& cue = animation->cues[i];
    const Json* data = cue.request_data ? &*cue.request_data : nullptr;
    if (auto refused = config::gate_request(*permissions, cue.request_type, data)) {
      return core::fail("cues[" + std::to_string(i) + "]: " + *refused);
    }
  }
  auto connection = session.client();
  if (!connection) return core::fail(connection.error());
  auto report = motion::timeline::play(*(*connection)->client, std::move(animation->tracks), animation->cues);
  if (!report) return core::fail(report.error());
  return ToolReply{Json{{"frames", report->frames},
                        {"fps", rounded(report->frame_rate, 1000)},
                        {"durationMs", std::isfinite(report->length_ms) ? Json(report->length_ms) : Json(nullptr)},
                        {"requests", report->requests},
                        {"elapsedMs", report->elapsed_ms}},
                   std::nullopt};
}

}  // namespace obs_mcp::tools
