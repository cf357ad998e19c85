// The command palette, "Find tool or action": a few typed words jump to a
// tool, a section of a tool's page, or the tool that offers a control. It
// only navigates; choosing an entry never runs a control. UI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/module.hpp"
#include "core/controls.hpp"

namespace ui {
class Context;
}

namespace app {
class App;
}

namespace app::palette {

struct Entry {
  std::string label;
  std::size_t tool = 0;
  std::optional<std::string> section;
  bool operator==(const Entry&) const = default;
};

// The entries `query` finds, in order: the tools, then (for a query that is
// not blank) their sections, then the controls whose tool is shown. Only tools
// marked in `available` take part. A control belongs to the tool whose title
// is the control's tool title.
std::vector<Entry> entries(std::string_view query, const std::vector<std::unique_ptr<Module>>& modules,
                           const std::vector<bool>& available,
                           const std::vector<core::controls::ControlInfo>& controls);

struct State {
  bool open = false;
  bool focus = false;
  std::string query;
  std::size_t selection = 0;

  // The find shortcut and the Find button: open with an empty query.
  void start() {
    open = true;
    focus = true;
    query.clear();
    selection = 0;
  }
};

// The "Find tool or action" window, while the palette is open.
void show(App& app, ui::Context& ctx);

}  // namespace app::palette
