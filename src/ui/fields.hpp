// Typed input fields that every tab draws the same way: colour settings kept
// as hexadecimal text, the search rule of every filter box, the green
// main-action button, labels with a hint, elided file names, and number boxes
// for durations (whole seconds) and media times (seconds, clock text).
//
// Everything here draws into the current ImGui window and runs on the UI
// thread inside a frame, except the pure text functions (`parse_color`,
// `format_color`, `search_matches`, `parse_duration`, `format_duration`),
// which may be called from any thread.
//
// Fields that keep something between frames (the colour field's text, the
// number boxes' typing mode) key it by the enclosing ImGui id combined with
// the address of the value they edit, so two fields never share it; the
// caller's value must therefore stay at one address while it is drawn
// (as settings members do).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/context.hpp"

namespace ui::fields {

// What a drawn item did in this frame.
struct Response {
  bool clicked = false;       // pressed and released over the item
  bool hovered = false;
  bool changed = false;       // the bound value changed in this frame
  bool dragging = false;      // the pointer holds the item (a drag may be under way)
  bool drag_stopped = false;  // a drag ended in this frame
  bool has_focus = false;     // the item is taking typed text
  bool lost_focus = false;    // typing ended in this frame (Enter, Escape, Tab or a click elsewhere)
};

// ---- colours ----------------------------------------------------------------

// Straight (not premultiplied) bytes; alpha 255 is opaque.
struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  friend bool operator==(const Color&, const Color&) = default;
};

// Reads "#rgb", "#rrggbb" and, when `alpha` is allowed, "#rgba" and
// "#rrggbbaa" (the "#" is optional, either case, white space around ignored).
// nullopt for anything else.
std::optional<Color> parse_color(std::string_view text, bool alpha);

// "#rrggbb", or "#rrggbbaa" when `alpha` is allowed and the colour is not
// opaque; all upper case with `upper_case`.
std::string format_color(Color color, bool alpha, bool upper_case);

// What the typing box of one colour field holds between frames.
struct ColorFieldState {
  std::string edit_text;   // the text shown in the box
  std::string last_value;  // the value text as it was at the end of the previous frame
  bool editing = false;    // the box held keyboard focus at the end of the previous frame
};

struct ColorFieldArgs {
  std::string& value;             // the setting text, edited in place
  std::string_view default_text;  // restored by "Reset" exactly as given; the picker's fallback
  bool alpha = false;             // transparency allowed
  bool upper_case = false;        // written values use upper-case digits
  std::span<const Color> presets = {};
};

// One row: the toolkit's colour picker button, a short hex box (shown in the
// error colour while its text does not parse), "Reset" while the value is
// not the default colour, and the preset swatches. A parsable typed text
// sets the normalised value in the same frame while the box keeps the typed
// text until it loses focus; a value changed by the program between frames
// shows in the next frame. Callers compare their value before and after to
// learn about a change.
void color_field(Context& ctx, const ColorFieldArgs& args);

// The memory id of the state of the field bound to `value`, in the current
// id scope (for inspecting the field).
Id color_field_id(const std::string& value);

// A row of clickable colour squares, 3 points apart; translucent ones over a
// checkerboard. Without `alpha` every colour counts as opaque. Returns the
// colour clicked in this frame (with that effective alpha).
std::optional<Color> color_swatches(Context& ctx, std::span<const Color> presets, bool alpha);

// ---- search -------------------------------------------------------------------

// The rule of every filter box: true when the query is blank, or when every
// white-space separated word of it occurs in `text`, ignoring case (full
// Unicode lower-casing), in any order and inside other words.
bool search_matches(std::string_view query, std::string_view text);

// ---- buttons and labels -------------------------------------------------------

// The green main-action button, at least 112 x max(control height, 28)
// points. Inside a disabled scope it is the ordinary disabled button of the
// same size.
Response primary_button(Context& ctx, std::string_view text);

// A label followed on the same row by the shared hint marker.
void label_with_hint(Context& ctx, std::string_view label, std::string_view hint_text);

// The file name of `path` in a box `width` points wide (at least 1), elided
// when it does not fit, with the whole path on hover. A path without a file
// name (a root, or one ending in "..") shows whole.
Response file_name_label(Context& ctx, const std::filesystem::path& path, float width);

// ---- durations and times -------------------------------------------------------

struct DurationResponse {
  bool changed = false;    // the value differs from what it was before the call
  bool committed = false;  // the user finished an edit in this frame
};

// A number box for whole seconds shown as "1:30" / "1:30:00", draggable at 1
// second per point, typed as "90", "1:30", "1:30:00", "1.5 min" and so on,
// followed by three preset buttons. The value is brought into min..max
// (`min` must not be above `max`). Set ImGui::SetNextItemWidth before the
// call to size the box.
DurationResponse duration_field(Context& ctx, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
                                const std::array<std::uint32_t, 3>& presets);

// Whole seconds from "90", "1:30", "1:30:00", "1.5 min", "2 h" and the like
// (units s/sec/secs/second/seconds, m/min/mins/minute/minutes,
// h/hr/hrs/hour/hours, any case). The number form is rounded to the nearest
// second and must be at most 4,294,967,295; the clock form is not limited.
// nullopt for anything else.
std::optional<std::uint64_t> parse_duration(std::string_view text);

// "m:ss" below an hour, "h:mm:ss" from an hour up, of the nearest whole
// second; negative and non-number values write as "0:00".
std::string format_duration(double seconds);

// A number box for a media time in seconds, shown and typed as clock text
// ("1:05.250"), dragged at one snap step or 0.01 s per point. With `snap` and
// a positive finite `resolution` (steps per second) typed values land on the
// grid. The value is brought into min..max; a `max` below `min` acts as `min`.
// Set ImGui::SetNextItemWidth before the call to size the box.
Response time_field(Context& ctx, double& value, double min, double max, bool snap, double resolution);

}  // namespace ui::fields
