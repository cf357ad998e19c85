// Naming the calling thread, so debuggers and `top -H` show what it does.
#pragma once

#include <string_view>

namespace platform::thread {

// Names the calling thread. The system keeps at most 15 bytes: a longer name
// is cut at the last whole UTF-8 character that fits ("tool obs_screenshot"
// shows as "tool obs_screen"). Failures are ignored: a name is only a label.
void set_current_name(std::string_view name);

// The name as `set_current_name` would keep it.
std::string_view fitted_name(std::string_view name);

}  // namespace platform::thread
