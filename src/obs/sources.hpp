// Sources that tools add to the scene live in OBS (the program scene): a
// caption text input and a browser input. Both never overwrite another input
// of the same name: they try the name, then "<name> 2" up to "<name> 20".
// Each runs its requests on the caller's thread, 5 seconds each.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "obs/client.hpp"

namespace obs::text {

struct Added {
  std::string name;      // the input's name as created
  std::string sentence;  // for the user
};

// The values sized to a canvas of `width` x `height` with the bottom margin
// (percent of the height, clamped to 0..90).
struct Layout {
  double font_size, wrap_width, box_height, outline_size, position_x, position_y;
};
Layout layout_for(double width, double height, double bottom_margin);

// Adds a new caption text input to the program scene.
core::Result<Added> add_text_source(const std::shared_ptr<Client>& client, std::string_view name, double bottom_margin);

}  // namespace obs::text

namespace obs::browser {

// Makes sure a browser input showing `url` is in the program scene; gives a
// sentence for the user. `extra_settings` (when an object) joins the new
// input's settings.
core::Result<std::string> ensure_browser_source(const std::shared_ptr<Client>& client, std::string_view name,
                                                std::string_view url, const Json& extra_settings);

}  // namespace obs::browser
