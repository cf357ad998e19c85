// Installing a package with the system's package manager: the one installer
// behind every "install X" job (OBS Studio, FFmpeg, ...).
//
// Planning takes the first of apt-get, dnf, zypper and pacman found on PATH.
// With the administrator's (root) rights the manager runs directly; without
// them it runs through pkexec, which asks the user for the password in a
// dialog of the desktop. Without pkexec there is no way to get the rights from
// here: the plan is refused, carrying the command the user could type after
// "sudo" in a terminal. Nothing here words a sentence for the user; callers do
// that from the values, since only they know what is being installed.
//
// Every function may be called from any thread; `run` blocks its caller (a
// job's worker thread) until the installer and everything it started ended.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace platform::installer {

// The package managers, in the order a plan prefers them.
enum class Manager { apt_get = 1, dnf, zypper, pacman };
inline constexpr Manager MANAGERS[] = {Manager::apt_get, Manager::dnf, Manager::zypper, Manager::pacman};

// The manager's program name, which messages show too: "apt-get".
std::string_view manager_name(Manager manager);

// What to install: the package's name in each manager's repositories. Names
// come from our code, never from outside input; each must be set and must not
// start with "-".
struct Package {
  std::string apt_get;
  std::string dnf;
  std::string zypper;
  std::string pacman;

  // A package that every manager calls `name`.
  static Package named(const std::string& name) { return {name, name, name, name}; }
  const std::string& name_for(Manager manager) const;
};

// The manager's arguments that install `package` without asking anything:
// {"install", "-y", "ffmpeg"} for apt-get.
std::vector<std::string> install_args(Manager manager, const Package& package);

// A plan that can run.
struct Plan {
  Manager manager = Manager::apt_get;
  std::filesystem::path program;  // what starts: the manager as found, or pkexec
  std::vector<std::string> args;  // through pkexec: the manager's path first
  bool through_pkexec = false;    // then pkexec's 126 and 127 mean the rights were refused
  // The manager's command as a user would type it after "sudo":
  // "dnf install -y ffmpeg".
  std::string command;
};

// Why there is no plan.
struct Refusal {
  enum class Reason { no_manager = 1, no_rights };
  Reason reason = Reason::no_manager;
  // For no_rights: the manager found, and its command as a user would type it
  // after "sudo" in a terminal. Empty for no_manager.
  std::optional<Manager> manager;
  std::string command;
};

using Planned = std::expected<Plan, Refusal>;

// Finds a program by name, as `process::find_program` does; nullopt when none.
using Finder = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// The plan for a computer where the process has administrator rights or not
// (`is_admin`) and `find` finds programs.
Planned plan(const Package& package, bool is_admin, const Finder& find);
// The plan for this computer and this process.
Planned plan(const Package& package);

// Why a plan that ran did not install.
struct RunError {
  enum class Kind {
    failed = 1,      // the installer ended without success: see `status`
    rights_refused,  // pkexec's 126 (dialog dismissed) or 127 (not authorised)
    cancelled,       // `should_stop` said so and the installer was ended
    could_not_start  // see `start`
  };
  Kind kind = Kind::failed;
  process::ExitStatus status;  // how the installer ended; unset for could_not_start
  process::StartError start;   // only for could_not_start
};

// Runs the plan to its end with no input, asking `should_stop` every 100 ms.
// Once it says stop, the installer's process group gets SIGTERM (a package
// manager may still release its locks) and its whole tree SIGKILL 3 seconds
// later if it is still there; the outcome is then `cancelled`, however the
// installer ended.
std::expected<void, RunError> run(const Plan& plan, const std::function<bool()>& should_stop);

}  // namespace platform::installer
