// The application shell around the tabs: its per-frame step, the top bar with
// its menus, the tab strip with favourites, the tab's page, the status strip
// and the leave dialog. UI thread only; each function draws into the current
// ImGui window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ui {
class Context;
}

namespace app {

class App;
class PanelLayout;
class WindowHost;

namespace shell {

// The shell's step of one frame, before the frame wrapper draws its panels:
// close requests, the status strip (bottom panel), the shell's windows, every
// tool's background work, the leave dialog and quitting, and repaints.
void frame(App& app, ui::Context& ctx, WindowHost& host, PanelLayout& layout);

// The top bar: logo, name, File and Help menus.
void menu_row(App& app, ui::Context& ctx, WindowHost& host);
// Favourites row, group row, tab row and the shown tab's save-state note.
void tab_strip(App& app, ui::Context& ctx);
// The shown tab's page, scrolled per tab.
void tool_body(App& app, ui::Context& ctx, PanelLayout& layout);

// One-frame requests to open a window, kept in the UI context's memory.
void request_page_action(ui::Context& ctx, std::string_view request);
bool take_page_action(ui::Context& ctx, std::string_view request);

// Tool titles joined in English: "A", "A and B", "A, B and C".
std::string title_list(const std::vector<std::string_view>& titles);

}  // namespace shell
}  // namespace app
