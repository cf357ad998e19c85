// Small shared widgets that give every tab the same look for help, errors,
// grouping and confirmation. UI thread only, inside a frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace ui {
class Context;
}

namespace ui::widgets {

// A small circled "i" whose help text shows in a tooltip (also while the
// surrounding UI is disabled). Returns true while hovered.
bool hint(Context& ctx, std::string_view help);

struct ShortMessage {
  std::string text;
  bool shortened = false;  // later lines, a cut or trailing white space were dropped
};
// One short status line: the first line, at most 160 characters, cut after
// the first sentence or with "…".
ShortMessage short_message(std::string_view message);

// The shared way to show an error: its first line in the error colour, with
// "Details", "Copy" and "Hide" when the message is longer than that line.
void error_area(Context& ctx, std::string_view message);

// A tinted title bar opening a group of settings, with a help hint.
void section(Context& ctx, std::string_view title, std::string_view help);

// "n." and a wrapped paragraph whose even pieces (second, fourth …) are emphasised.
void numbered_step(Context& ctx, int number, const std::vector<std::string>& pieces);

struct Box {
  ImVec2 min;
  ImVec2 max;
};
// Paints a one-byte glyph centred on `center`; returns the painted box.
Box centered_glyph(ImDrawList* painter, ImVec2 center, char glyph, ImFont* font, float size, ImU32 colour);

// The two-step button before destructive actions.
struct Confirm {
  std::string label;     // action button text; also names the pending state
  std::string question;  // shown while the confirmation is pending
  bool enabled = true;
  bool small = false;
  bool ask = true;  // false: act on the first click
};
// True in the one frame in which the action is confirmed (or clicked, without asking).
bool confirm_dialog(Context& ctx, const Confirm& confirm);

}  // namespace ui::widgets
