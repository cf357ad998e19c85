// Running one helper program to its end while its owner may ask it to stop.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace platform::child {

struct Exit {
  int code = -1;         // the exit status; -1 when it ended by a signal
  bool stopped = false;  // ended because `should_stop` said so
};

// Starts argv[0] (searched in PATH when it has no slash) in a process group
// of its own, with standard input from /dev/null and its output dropped, and
// waits for it. `should_stop` is asked every 100 ms; once it is true the
// whole group gets SIGTERM, and SIGKILL 3 seconds later if anything is left.
// Fails with the error of the start (no_such_file_or_directory when the
// program is not found).
std::expected<Exit, std::error_code> run_until(const std::vector<std::string>& argv,
                                               const std::function<bool()>& should_stop);

// Whether this process runs with the administrator's (root) rights.
bool has_admin_rights();

}  // namespace platform::child
