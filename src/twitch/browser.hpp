// Opening an address in the user's default browser: `xdg-open` with the
// address as its one argument (never through a shell), started detached.
// Callers check the address first. Tests replace the opener.
#pragma once

#include <functional>
#include <string>

#include "core/result.hpp"

namespace twitch::browser {

using Opener = std::function<core::Status(const std::string& address)>;

// Opens `address`; failure: the system's reason.
core::Status open(const std::string& address);

// Replaces the opener for the whole process (none restores xdg-open) and
// gives the previous one back.
Opener set_opener(Opener opener);

}  // namespace twitch::browser
