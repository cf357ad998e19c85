// Taking the next chord the user presses, for windows that bind keys: the
// first key pressed this frame that is not a modifier, with the modifiers
// held. The press and the frame's typed text are taken away from everything
// drawn later, so no text field or shortcut sees it. UI thread, in a frame.
#pragma once

#include <optional>

#include "ui/shortcuts.hpp"

namespace ui {
class Context;
}

namespace app {

// The chord pressed this frame, keyed by the toolkit's canonical key name
// ("K", "F5", "ArrowLeft", "Escape", "Tab"); a key without a name comes back
// as "Key <code>", which every check refuses. None when nothing was pressed.
std::optional<ui::Chord> take_pressed_chord(ui::Context& ctx);

}  // namespace app
