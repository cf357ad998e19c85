// The program's in-window keyboard shortcuts: a fixed set of command ids, each
// bound to at most one key chord, with the default table, the display text of
// a chord, the check that edited bindings must pass, the per-frame "was it
// pressed" test, the poll of the playback keys and the marker lookup for the
// marker keys. Also the stored form of the bindings (the `keys` object of the
// workspace file) and the completion that runs when it is loaded.
//
// System-wide hotkeys are a separate mechanism and do not use this table.
//
// Key names are the toolkit's names ("A".."Z", "0".."9", "F1".."F35",
// "ArrowLeft", "Space", "Delete", "Comma" ...). Names are normalised wherever
// bindings enter or are compared: case is ignored and common spellings are
// taken as their canonical name ("Left" is "ArrowLeft", "Del" is "Delete",
// "Esc" is "Escape", "Return" is "Enter", "k" is "K"), so a captured key
// cannot slip past the clash check under another spelling.
//
// Everything that reads the frame's input runs on the UI thread inside a
// frame. The pure functions (texts, check, stored form, completion, marker
// lookup) may run on any thread.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "ui/timeline.hpp"

namespace ui {

class Context;

// One key chord. `ctrl` is stored under the JSON key `command`.
struct Chord {
  std::string key;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;

  friend bool operator==(const Chord&, const Chord&) = default;
};

// Command id -> chord; an id mapped to nullopt is unassigned. Ordered by the
// ids' byte order, which is the order the check walks.
using Bindings = std::map<std::string, std::optional<Chord>>;

// One command of the fixed table, in display order.
struct ShortcutCommand {
  std::string_view id;
  std::string_view label;  // the text the shell lists the command under
  std::optional<Chord> default_chord;
};
// The 22 commands in display order (also the order of completion).
std::span<const ShortcutCommand> shortcut_commands();
// The label of `id`, or nullopt for an id that is not a command.
std::optional<std::string_view> shortcut_label(std::string_view id);

// All 22 ids with their default chords; `stop_recording` unassigned.
Bindings default_shortcuts();

// The canonical spelling of a key name: case-insensitive, with aliases such as
// "Left" -> "ArrowLeft", "Del" -> "Delete", "Esc" -> "Escape",
// "Return" -> "Enter", "," -> "Comma". A name that is not known comes back
// trimmed but otherwise unchanged (the check then refuses it).
std::string normalize_key_name(std::string_view name);
// The chord with its key name normalised.
Chord normalize_chord(Chord chord);
// The GLFW key code of a canonical key name; nullopt for an unknown name and
// for the function keys GLFW does not have (F26..F35).
std::optional<int> key_code(std::string_view canonical_name);

// "Ctrl+", "Alt+", "Shift+" (in that order) and the normalised key name, or
// "Unassigned" for an absent or unassigned id. Example: "Ctrl+Alt+ArrowLeft".
std::string chord_text(const Chord& chord);
std::string shortcut_text(const Bindings& bindings, std::string_view id);

// Walks the entries in map order and fails with the first problem:
// "Unknown shortcut action" for an id outside the table (unassigned or not),
// "Choose a letter, arrow, Space or function key" for an unknown key name, a
// modifier key, "Tab", "Enter" or "Escape", and "<chord text> is already
// assigned" when an earlier entry holds the same chord (keys compared after
// normalisation).
core::Status check_shortcuts(const Bindings& bindings);

// Sets `chord` (nullopt: unassigned) for `id` in a copy of `bindings` and
// returns the copy when it passes the check; otherwise the check's message.
core::Result<Bindings> rebind_shortcut(const Bindings& bindings, std::string_view id, std::optional<Chord> chord);

// ---- the current bindings in the UI context --------------------------------

// The workspace calls this every frame with its current bindings.
void publish_shortcuts(Context& ctx, const Bindings& bindings);
// A copy of the published bindings, or the default table when none were published.
Bindings current_shortcuts(Context& ctx);

// True when the chord bound to `id` was pressed in this frame; the key event
// is then consumed, so later pollers in the same frame do not see it.
// While a text field holds keyboard focus nothing fires unless
// `typing_allowed` is set, and even then only chords with Ctrl or Alt and
// function keys fire. Modifier states must match the chord exactly.
// UI thread, inside a frame.
bool shortcut_pressed(Context& ctx, std::string_view id, bool typing_allowed);

// The playback keys of one frame.
struct TransportKeys {
  int frame_step = 0;         // 1 forward, -1 back, 0 neither or both
  double seconds_step = 0.0;  // forward_second minus back_second
  int marker_step = 0;        // next_marker minus previous_marker
  bool play = false;
  bool set_in = false;
  bool set_out = false;

  friend bool operator==(const TransportKeys&, const TransportKeys&) = default;
};
// Polls play, in, out, forward, back, forward_second, back_second,
// next_marker and previous_marker (typing not allowed, each consuming its
// event); all zero while a text field holds keyboard focus. UI thread.
TransportKeys transport_keys(Context& ctx);

// The nearest marker start after `seconds` + 0.001 (direction > 0) or before
// `seconds` − 0.001 (direction < 0); nullopt when there is none or the
// direction is 0. Markers whose start is not finite are skipped. Callers
// clamp the result to their media's duration.
std::optional<double> next_marker_time(std::span<const timeline::Marker> markers, double seconds, int direction);

// ---- stored form --------------------------------------------------------------

// The `keys` object: {"bindings": {id: null | {"key", "command", "shift", "alt"}}},
// members in id order, chord fields in that order.
core::json::OrderedJson write_stored_shortcuts(const Bindings& bindings);

// Reads the `keys` object at `keys_at` in `doc`. No value there, or no
// `bindings` in it, gives the default table. Key names are normalised. A
// chord is an object with all four fields, or an array of the four values in
// that order (["Space", false, false, false]); a wrong type, a missing field
// or an array of another length fails with the reader's positioned message.
core::Result<Bindings> read_stored_shortcuts(const core::json::Document& doc, const core::json::Pointer& keys_at);

// The loading steps after reading: every command id of the table that
// `loaded` lacks is added in table order with its default chord, or
// unassigned when another entry already holds that chord; when the result
// fails the check, the whole default table is returned instead.
Bindings complete_shortcuts(Bindings loaded);

}  // namespace ui
