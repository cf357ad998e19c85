// Starting the desktop's helper programs (file managers, choosers, D-Bus
// clients) as child processes.
//
// Programs are always started from an argument vector with execve, never
// through a shell, so no character of an argument (a path, a title) can run a
// command. Every function may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::desktop {

// Starts argv[0] (searched as by `process::find_program`) with the remaining
// arguments, in a session of its own and outside every containment (a file
// manager or browser stays open when we quit), and returns without waiting
// for it; the child is never left as a zombie. Its three streams go to
// /dev/null. Fails with no_such_file_or_directory when the program is not
// found, or with the error of the start itself (e.g. permission_denied).
std::error_code spawn_detached(const std::vector<std::string>& argv);

struct Finished {
  int exit_code = -1;  // -1 when the child ended by a signal
  std::string output;  // its standard output, at most `max_output` bytes
};

// Runs argv[0] (searched as by `process::find_program`) and waits for it to end,
// collecting its standard output; standard input and error go to /dev/null.
// Output beyond `max_output` bytes is read and dropped so the child never
// blocks on a full pipe. Fails when the program is not found or cannot start.
std::expected<Finished, std::error_code> run_and_capture(const std::vector<std::string>& argv,
                                                         std::size_t max_output = 1 << 20);

}  // namespace platform::desktop
