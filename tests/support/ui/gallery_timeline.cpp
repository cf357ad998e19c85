#include "support/ui/gallery_parts.hpp"

namespace test_support {

void draw_timeline_gallery(ui::Context&) {}

}  // namespace test_support
