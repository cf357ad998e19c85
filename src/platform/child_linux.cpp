#include "platform/child.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/desktop.hpp"

extern char** environ;

namespace platform::child {

std::expected<Exit, std::error_code> run_until(const std::vector<std::string>& argv,
                                               const std::function<bool()>& should_stop) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto program = platform::desktop::find_program(argv[0]);
  if (!program) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) return std::unexpected(std::error_code(started, std::generic_category()));

  Exit exit;
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (!exit.stopped && should_stop && should_stop()) {
      exit.stopped = true;
      ::kill(-pid, SIGTERM);
      kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    }
    if (kill_at && std::chrono::steady_clock::now() >= *kill_at) {
      ::kill(-pid, SIGKILL);
      kill_at.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(exit.stopped ? 20 : 100));
  }
  if (exit.stopped) ::kill(-pid, SIGKILL);  // helpers the program left behind in its group
  return exit;
}

bool has_admin_rights() { return ::geteuid() == 0; }

}  // namespace platform::child
