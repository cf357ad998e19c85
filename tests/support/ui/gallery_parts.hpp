// Each area of the shared UI draws its own part of the widget gallery.
#pragma once

#include "ui/context.hpp"

namespace test_support {

void draw_jobs_gallery(ui::Context& ctx);      // job progress display
void draw_timeline_gallery(ui::Context& ctx);  // timeline, shortcut texts
void draw_fields_gallery(ui::Context& ctx);    // typed, duration, time and pattern fields
void draw_files_gallery(ui::Context& ctx);     // font picker, agent-client panels, send-to

}  // namespace test_support
