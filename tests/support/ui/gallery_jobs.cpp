#include <memory>

#include "core/blocking.hpp"
#include "support/ui/gallery_parts.hpp"
#include "ui/job_progress.hpp"

namespace test_support {

void draw_jobs_gallery(ui::Context& ctx) {
  static const std::shared_ptr<core::blocking::JobState> state = [] {
    auto s = core::blocking::JobState::create();
    s->set_progress(0.4f, "Rendering clip 2 of 5");
    return s;
  }();
  ui::widgets::section(ctx, "Job progress", "A running job: its progress, running time and estimate.");
  ui::widgets::job_progress(ctx, state);
}

}  // namespace test_support
