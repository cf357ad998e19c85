#include "support/ui/gallery_parts.hpp"

namespace test_support {

void draw_fields_gallery(ui::Context&) {}

}  // namespace test_support
