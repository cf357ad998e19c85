// The number box behind the duration and time fields (internal to ui).
//
// ImGui's own drag box formats and parses numbers only through printf
// formats, while our boxes show and read clock text. This box keeps ImGui's
// interaction and its editing state: dragging sideways goes through
// ImGui::DragBehavior (so speed, rounding and clamping behave like the
// toolkit's), and a click without movement, a double-click, Ctrl+click or
// Tab turns it into the toolkit's temporary text input, whose text is read
// by our parser on every edit. The only thing kept besides the toolkit's
// state is one small mode number in the window's state storage, so the frame
// in which dragging or typing ends is known even when another widget took
// the focus after the box was drawn.
//
// UI thread only, inside a frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/fields.hpp"

namespace ui::fields::detail {

struct DragValueSpec {
  double min = 0;  // the caller guarantees min <= max
  double max = 0;
  float speed = 1;                  // value units per point of pointer movement
  const char* round_format = "%f";  // printf format dragged values are rounded to
  std::string (*format)(double) = nullptr;
  std::optional<double> (*parse)(std::string_view) = nullptr;
  float default_width = 80;  // used unless the caller set the next item width
  std::string_view tooltip;  // shown while hovered and not typing; empty for none
};

struct DragValueResult {
  Response response;
  bool changed_by_drag = false;  // the change of this frame came from dragging
};

// Draws the box bound to `value` under `str_id`. A value outside min..max
// (or not a number) is brought into the range first and reported as a
// change. Typed text that parses sets the value at once (brought into the
// range); text that does not parse leaves it. Escape restores the value the
// typing started from. `dragging` covers pointer and keyboard-navigation
// drags.
DragValueResult drag_value(const char* str_id, double& value, const DragValueSpec& spec);

}  // namespace ui::fields::detail
