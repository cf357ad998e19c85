// The settings field for an output file-name pattern: the pattern text, a
// "Reset" button back to the tool's default, and a live example of the name
// it gives (or the reason it gives none).
//
// UI thread only, inside a frame.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/naming.hpp"
#include "ui/context.hpp"

namespace ui::widgets {

struct PatternFieldArgs {
  std::string& pattern;              // edited in place; must stay at one address while drawn (it keys the field)
  std::string_view default_pattern;  // shown as the hint while the field is empty, restored by "Reset"
  std::span<const core::naming::Token> placeholders;  // the placeholders this tool's patterns may use
  std::string_view extension;                          // shown after the example name, without the dot
};

// Draws a 260-point text field taking at most 200 characters, "Reset" while
// the pattern is neither blank nor the default, and below them either
// "\tExample: <name>.<extension>" in the dimmed colour (a blank pattern
// stands for the default) or the parse or render error in the shared error
// area. A pattern that fails is kept: the caller decides whether to save it.
// Returns true when the pattern was typed in or reset in this frame.
bool pattern_field(Context& ctx, const PatternFieldArgs& args);

}  // namespace ui::widgets
