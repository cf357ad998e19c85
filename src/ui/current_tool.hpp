// The title of the tool page being drawn. Jobs started while a page is drawn
// are filed under it, and section navigation matches against it.
#pragma once

#include <string>
#include <string_view>

namespace ui {
class Context;
}

namespace ui::job {

// Stores the page title; the per-frame code calls it before drawing each page.
void set_current_tool(Context& ctx, std::string_view title);
// The stored title, or "Settings" when none is stored.
std::string current_tool(Context& ctx);

}  // namespace ui::job
