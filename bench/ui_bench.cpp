// The cost of the shared UI: one frame of the widget gallery drawn headless,
// and the CPU an idle window uses per second of wall time.
#include <ctime>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "support/ui/gallery.hpp"
#include "support/ui/harness.hpp"
#include "support/xvfb.hpp"
#include "ui/window.hpp"

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Building the draw lists of a page with every shared widget (no GPU work).
void BM_GalleryFrame(benchmark::State& state) {
  test_support::UiHarness ui(true, ImVec2(1280, 800));
  test_support::Gallery gallery;
  for (auto _ : state) {
    ui.frame([&] { gallery.draw(ui.ctx()); });
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
}
BENCHMARK(BM_GalleryFrame)->Unit(benchmark::kMicrosecond);

// An open window with nothing to do: CPU seconds used per wall-clock second.
void BM_IdleWindowCpu(benchmark::State& state) {
  test_support::VirtualDisplay display;
  if (!display.available()) {
    state.SkipWithError("no display");
    return;
  }
  auto window = ui::Window::open({.title = "idle", .width = 800, .height = 600});
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  test_support::Gallery gallery;
  double cpu_per_second = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    // Settle, then leave the window alone for one second.
    for (int i = 0; i < 3; ++i) (*window)->draw_frame([&](ui::Context& ctx) { gallery.draw(ctx); });
    const auto start_frames = (*window)->frames_drawn();
    const double cpu_start = process_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    bool armed = false;
    (*window)->run([&](ui::Context& ctx) {
      gallery.draw(ctx);
      if (!armed) {
        ctx.request_repaint_after(1.0);
        armed = true;
        return true;
      }
      return std::chrono::steady_clock::now() - wall_start < std::chrono::milliseconds(1000);
    });
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    cpu_per_second = (process_cpu_seconds() - cpu_start) / wall;
    frames = (*window)->frames_drawn() - start_frames;
  }
  state.counters["cpu_s_per_s"] = cpu_per_second;
  state.counters["frames_per_idle_s"] = static_cast<double>(frames);
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
