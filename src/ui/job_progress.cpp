#include "ui/job_progress.hpp"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "ui/context.hpp"
#include "ui/theme.hpp"

namespace ui::widgets {
namespace {

// The estimate is shown only from this much running time on, and gives way
// to "Last update" after this much time without a change.
constexpr std::uint64_t kEstimateAfter = 30;
constexpr std::uint64_t kStaleAfter = 10;
// Caps absurd estimates (a tiny rise over a long time) before converting.
constexpr double kLongestEstimate = 1e12;

float clamp_fraction(float fraction) {
  if (!(fraction >= 0.0f)) return 0.0f;  // also NaN
  return std::min(fraction, 1.0f);
}

}  // namespace

std::string duration_text(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{} s", seconds);
  if (seconds < 3600) return fmt::format("{} min {} s", seconds / 60, seconds % 60);
  return fmt::format("{} h {} min", seconds / 3600, (seconds % 3600) / 60);
}

std::string remaining_text(std::uint64_t seconds) {
  const std::uint64_t t = seconds + 30;  // whole minutes to the nearest minute
  if (t < 60) return "Less than a minute left.";
  if (t >= 3600) return fmt::format("About {} h {} min left.", t / 3600, (t / 60) % 60);
  return fmt::format("About {} min left.", t / 60);
}

std::string progress_bar_text(float fraction, std::string_view text) {
  const auto percent = static_cast<unsigned>(clamp_fraction(fraction) * 100.0f);
  if (text.empty()) return fmt::format("{}%", percent);
  return fmt::format("{}  {}%", text, percent);
}

std::string progress_time_line(std::uint64_t elapsed, std::uint64_t idle, std::optional<std::uint64_t> remaining) {
  if (idle >= kStaleAfter) {
    return fmt::format("Running for {}. Last update {} ago.", duration_text(elapsed), duration_text(idle));
  }
  if (!remaining || elapsed < kEstimateAfter) return fmt::format("Running for {}.", duration_text(elapsed));
  return fmt::format("Running for {}. {}", duration_text(elapsed), remaining_text(*remaining));
}

ProgressTexts progress_texts(const core::blocking::JobState& state) {
  const core::blocking::JobState::Status status = state.status();
  const auto elapsed =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(state.elapsed()).count());
  const std::uint64_t idle = state.seconds_since_change();
  std::optional<std::uint64_t> remaining;
  if (const auto left = state.remaining()) {
    remaining = static_cast<std::uint64_t>(std::floor(std::clamp(left->count(), 0.0, kLongestEstimate)));
  }
  return ProgressTexts{
      .fraction = clamp_fraction(status.fraction),
      .bar = progress_bar_text(status.fraction, status.text),
      .line = progress_time_line(elapsed, idle, remaining),
  };
}

Box job_progress(Context& ctx, const std::shared_ptr<core::blocking::JobState>& state) {
  const ProgressTexts texts = progress_texts(*state);
  ctx.request_repaint_after(1.0);

  ImGui::BeginGroup();
  ImGui::ProgressBar(texts.fraction, ImVec2(-FLT_MIN, 0.0f), texts.bar.c_str());
  ImGui::PushStyleColor(ImGuiCol_Text, ctx.theme().weak_text);
  ImGui::TextUnformatted(texts.line.c_str(), texts.line.c_str() + texts.line.size());
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  return Box{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

}  // namespace ui::widgets
