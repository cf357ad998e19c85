#include "platform/desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace platform::desktop {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The argument vector as execve takes it; the strings stay owned by `argv`.
std::vector<char*> c_arguments(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

pid_t wait_for(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    if (is_executable_file(path)) return path;
    return std::nullopt;
  }
  std::string search = env::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    // An empty entry means the current folder, as for the shell.
    std::filesystem::path folder = end > start ? std::filesystem::path(search.substr(start, end - start)) : ".";
    std::filesystem::path candidate = folder / std::string(name);
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::error_code spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::make_error_code(std::errc::invalid_argument);
  auto program = find_program(argv[0]);
  if (!program) return std::make_error_code(std::errc::no_such_file_or_directory);

  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are allowed in a threaded program.
  const std::string path = program->string();
  std::vector<char*> args = c_arguments(argv);
  Fd null_fd{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  if (null_fd.fd < 0) return last_error();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return last_error();
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};

  // Two forks: the middle process exits at once, so the program is adopted
  // by init and never becomes our zombie. The pipe reports a failed exec.
  const pid_t middle = ::fork();
  if (middle < 0) return last_error();
  if (middle == 0) {
    ::close(pipe_fds[0]);
    const pid_t child = ::fork();
    if (child != 0) _exit(child < 0 ? 1 : 0);
    ::setsid();
    ::dup2(null_fd.fd, 0);
    ::dup2(null_fd.fd, 1);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::execve(path.c_str(), args.data(), environ);
    const int err = errno;
    [[maybe_unused]] auto n = ::write(pipe_fds[1], &err, sizeof err);
    _exit(127);
  }
  write_end.reset();
  int status = 0;
  wait_for(middle, status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::make_error_code(std::errc::resource_unavailable_try_again);
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(read_end.fd, &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) return {child_error, std::generic_category()};
  return {};
}

std::expected<Finished, std::error_code> run_and_capture(const std::vector<std::string>& argv,
                                                         std::size_t max_output) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  process::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  command.out = process::Stream::pipe;
  auto child = process::spawn(std::move(command));
  if (!child) return std::unexpected(child.error());

  Finished out;
  char buffer[4096];
  for (;;) {
    auto got = child->out.read(buffer);
    if (!got || *got == 0) break;
    const std::size_t room = max_output - std::min(max_output, out.output.size());
    out.output.append(buffer, std::min(room, *got));
  }
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  out.exit_code = status->signal != 0 ? -1 : status->code;
  return out;
}

}  // namespace platform::desktop
