#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/env.hpp"

extern char** environ;

// The guard program, built with the platform layer and assembled into it.
extern "C" const unsigned char kivo_child_guard_start[];
extern "C" const unsigned char kivo_child_guard_end[];

namespace platform::process {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int e) { return {e, std::generic_category()}; }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

std::error_code make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_error();
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return {};
}

// Moves a descriptor above the ones the guard receives (0-5), so the dup2
// steps of the start can never overwrite one another's sources.
std::error_code lift(Fd& fd) {
  if (fd.fd < 0 || fd.fd >= 10) return {};
  const int high = ::fcntl(fd.fd, F_DUPFD_CLOEXEC, 10);
  if (high < 0) return last_error();
  fd = Fd(high);
  return {};
}

ExitStatus decode(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
    status.code = -1;
  }
  return status;
}

// The guard as a file we can run: an in-memory copy made once per process.
struct GuardFile {
  std::string path;  // "/proc/self/fd/N"
  std::error_code error;
};

const GuardFile& guard_file() {
  static const GuardFile file = [] {
    GuardFile out;
    constexpr unsigned int kAllowSealing = 0x0002U;  // MFD_ALLOW_SEALING
    constexpr unsigned int kExec = 0x0010U;          // MFD_EXEC, for kernels that refuse exec by default
    long fd = ::syscall(SYS_memfd_create, "kivo_child_guard", MFD_CLOEXEC | kAllowSealing | kExec);
    if (fd < 0 && errno == EINVAL) fd = ::syscall(SYS_memfd_create, "kivo_child_guard", MFD_CLOEXEC | kAllowSealing);
    if (fd < 0) {
      out.error = last_error();
      return out;
    }
    // Above the descriptors a start hands to the guard (0-5), so its path
    // still names this file in the new process.
    if (fd < 10) {
      const int high = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 10);
      ::close(static_cast<int>(fd));
      if (high < 0) {
        out.error = last_error();
        return out;
      }
      fd = high;
    }
    const auto* bytes = kivo_child_guard_start;
    std::size_t left = static_cast<std::size_t>(kivo_child_guard_end - kivo_child_guard_start);
    while (left > 0) {
      const ssize_t n = ::write(static_cast<int>(fd), bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out.error = last_error();
        ::close(static_cast<int>(fd));
        return out;
      }
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    ::fchmod(static_cast<int>(fd), 0500);
    ::fcntl(static_cast<int>(fd), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // Kept open for the life of the process; it is closed in every child.
    out.path = "/proc/self/fd/" + std::to_string(fd);
    return out;
  }();
  return file;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The environment the child gets: ours with the command's changes.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& [key, value] : command.env) changed = changed || key == name;
    if (!changed) out.emplace_back(entry);
  }
  for (const auto& [key, value] : command.env) {
    if (value) out.push_back(key + "=" + *value);
  }
  return out;
}

StartError start_error(StartError::Step step, std::error_code code, const Command& command) {
  StartError e;
  e.step = step;
  e.code = code;
  e.program = command.program;
  if (step == StartError::Step::folder && command.cwd) e.folder = *command.cwd;
  return e;
}

enum Report : std::int32_t { report_pid = 1, report_folder = 2, report_program = 3, report_system = 4 };

struct Started {
  pid_t guard = -1;
  pid_t program = -1;
  Fd control;  // our end of the guard's control pipe (run mode)
  Fd parent_side[4];
};

// Starts the guard in `mode` ("run" or "detach") for the command and waits
// until the program runs or its start failed.
std::expected<Started, StartError> start(Command& command, const char* mode) {
  using Step = StartError::Step;
  const GuardFile& guard = guard_file();
  if (guard.error) return std::unexpected(start_error(Step::system, guard.error, command));

  // A path is taken as it is (made absolute, so the working folder cannot
  // change it), for the start to report why it cannot run; a name is looked up.
  std::optional<std::filesystem::path> program;
  if (command.program.string().find('/') != std::string::npos) {
    std::error_code ec;
    program = std::filesystem::absolute(command.program, ec).lexically_normal();
    if (ec) return std::unexpected(start_error(Step::program, ec, command));
  } else {
    program = find_program(command.program.string());
    if (!program) return std::unexpected(start_error(Step::program, error_of(ENOENT), command));
  }
  if (command.cwd && command.cwd->empty()) return std::unexpected(start_error(Step::folder, error_of(ENOENT), command));

  // Descriptors the guard receives: 0-2 the streams, 3 control, 4 report, 5 the extra.
  Fd child_side[6];
  Started started;
  const Stream streams[3] = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    if (streams[i] == Stream::null) {
      child_side[i] = Fd(::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (child_side[i].fd < 0) return std::unexpected(start_error(Step::system, last_error(), command));
    } else if (streams[i] == Stream::pipe) {
      Fd r, w;
      if (auto ec = make_pipe(r, w)) return std::unexpected(start_error(Step::system, ec, command));
      child_side[i] = i == 0 ? std::move(r) : std::move(w);
      started.parent_side[i] = i == 0 ? std::move(w) : std::move(r);
    }
  }
  const bool run = std::strcmp(mode, "run") == 0;
  if (run) {
    if (auto ec = make_pipe(child_side[3], started.control)) return std::unexpected(start_error(Step::system, ec, command));
  }
  Fd report_read;
  if (auto ec = make_pipe(report_read, child_side[4])) return std::unexpected(start_error(Step::system, ec, command));
  if (command.out3) {
    if (auto ec = make_pipe(started.parent_side[3], child_side[5])) {
      return std::unexpected(start_error(Step::system, ec, command));
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attributes;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attributes);
    }
  } cleanup{&actions, &attributes};
  for (int target = 0; target < 6; ++target) {
    if (child_side[target].fd < 0) continue;
    if (auto ec = lift(child_side[target])) return std::unexpected(start_error(Step::system, ec, command));
    posix_spawn_file_actions_adddup2(&actions, child_side[target].fd, target);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arguments = {"kivo_child_guard", mode, command.cwd ? command.cwd->string() : std::string(),
                                        command.out3 ? "1" : "0", program->string(), command.program.string()};
  arguments.insert(arguments.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = child_environment(command);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int spawned = ::posix_spawn(&started.guard, guard.path.c_str(), &actions, &attributes, argv.data(), envp.data());
  for (auto& fd : child_side) fd.reset();
  if (spawned != 0) return std::unexpected(start_error(Step::system, error_of(spawned), command));

  // The guard's records, then end of file once the program runs.
  std::optional<StartError> failure;
  for (;;) {
    std::int32_t record[2];
    const ssize_t n = ::read(report_read.fd, record, sizeof record);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof record)) break;
    if (record[0] == report_pid) {
      started.program = record[1];
    } else {
      const Step step = record[0] == report_folder ? Step::folder
                        : record[0] == report_program ? Step::program
                                                      : Step::system;
      failure = start_error(step, error_of(record[1]), command);
    }
  }
  if (!failure && started.program <= 0) failure = start_error(Step::system, error_of(ECHILD), command);
  if (failure) {
    started.control.reset();
    int raw;
    while (::waitpid(started.guard, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(*failure);
  }
  command.program = *program;
  return started;
}

}  // namespace

std::string signal_name(int signal) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
      {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
      {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
      {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
  };
  for (const auto& [number, name] : kNames) {
    if (number == signal) return name;
  }
  return "signal " + std::to_string(signal);
}

std::string ExitStatus::describe() const {
  if (signal != 0) {
    const std::string name = signal_name(signal);
    if (name.starts_with("SIG")) return "signal " + std::to_string(signal) + " (" + name + ")";
    return "signal " + std::to_string(signal);
  }
  return "exit code: " + std::to_string(code);
}

std::string ExitStatus::ended() const { return (signal != 0 ? "was ended by " : "exited with ") + describe(); }

std::string StartError::message() const {
  const std::string name = program.string();
  const std::string text = code.message();
  switch (step) {
    case Step::program:
      return name + ": " + text;
    case Step::folder:
      if (folder.empty()) return "No working folder was given for " + name;
      if (code == std::errc::no_such_file_or_directory) return "The working folder " + folder.string() + " does not exist";
      if (code == std::errc::not_a_directory) return "The working folder " + folder.string() + " is not a folder";
      return "The working folder " + folder.string() + " cannot be used: " + text;
    case Step::system:
      break;
  }
  return "Cannot start " + name + ": " + text;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(name), ec);
    if (ec || !is_executable_file(path)) return std::nullopt;
    return path.lexically_normal();
  }
  const std::string search = env::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    if (end > start) {
      std::filesystem::path candidate = std::filesystem::path(search.substr(start, end - start)) / std::string(name);
      if (is_executable_file(candidate)) {
        candidate = std::filesystem::absolute(candidate, ec);
        if (!ec) return candidate.lexically_normal();
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

Pipe& Pipe::operator=(Pipe&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Pipe::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<std::size_t, std::error_code> Pipe::read(std::span<char> buffer) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::size_t, std::error_code> Pipe::read_for(std::span<char> buffer, std::chrono::milliseconds limit) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(last_error());
    if (r == 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
    return read(buffer);
  }
}

std::error_code Pipe::write_all(std::span<const char> bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // Block SIGPIPE for this thread while writing, and swallow one raised by
  // this write, so a child that stops reading cannot end the program.
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  std::error_code result;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = last_error();
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (result == std::errc::broken_pipe && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return result;
}

std::expected<std::string, std::error_code> read_all(Pipe& pipe) {
  std::string out;
  char buffer[8192];
  for (;;) {
    auto n = pipe.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

Child::Child(Child&& o) noexcept
    : in(std::move(o.in)),
      out(std::move(o.out)),
      err(std::move(o.err)),
      out3(std::move(o.out3)),
      pid_(std::exchange(o.pid_, -1)),
      guard_(std::exchange(o.guard_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      control_(std::exchange(o.control_, -1)),
      status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    in = std::move(o.in);
    out = std::move(o.out);
    err = std::move(o.err);
    out3 = std::move(o.out3);
    pid_ = std::exchange(o.pid_, -1);
    guard_ = std::exchange(o.guard_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    control_ = std::exchange(o.control_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  in.close();
  if (is_running()) {
    terminate();
    (void)reap(true);
  }
  out.close();
  err.close();
  out3.close();
  if (control_ >= 0) ::close(control_);
  if (pidfd_ >= 0) ::close(pidfd_);
  control_ = -1;
  pidfd_ = -1;
  pid_ = -1;
  guard_ = -1;
  status_.reset();
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::reap(bool block) {
  if (status_) return status_;
  if (guard_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(guard_, &raw, block ? 0 : WNOHANG);
    if (r == guard_) {
      // The guard ends only once the program's whole tree has ended.
      status_ = decode(raw);
      if (control_ >= 0) ::close(control_);
      control_ = -1;
      return status_;
    }
    if (r == 0) return std::optional<ExitStatus>();
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<ExitStatus, std::error_code> Child::wait() {
  auto r = reap(true);
  if (!r) return std::unexpected(r.error());
  return **r;
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() { return reap(false); }

std::expected<std::optional<ExitStatus>, std::error_code> Child::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto now = try_wait();
    if (!now || *now) return now;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000 * 60)));
      if (r < 0 && errno != EINTR) return std::unexpected(last_error());
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

void Child::terminate() {
  if (!is_running() || control_ < 0) return;
  ::close(control_);
  control_ = -1;
}

void Child::signal(int signal) {
  if (signal == SIGKILL) return terminate();
  if (!is_running()) return;
  ::kill(guard_, signal);
}

std::expected<Child, StartError> spawn(Command command) {
  auto started = start(command, "run");
  if (!started) return std::unexpected(started.error());
  Child child;
  child.pid_ = started->program;
  child.guard_ = started->guard;
  child.control_ = started->control.release();
  const long pidfd = ::syscall(SYS_pidfd_open, started->guard, 0);
  child.pidfd_ = pidfd >= 0 ? static_cast<int>(pidfd) : -1;
  if (child.pidfd_ >= 0) ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
  child.in = Pipe(started->parent_side[0].release());
  child.out = Pipe(started->parent_side[1].release());
  child.err = Pipe(started->parent_side[2].release());
  child.out3 = Pipe(started->parent_side[3].release());
  return child;
}

std::expected<pid_t, StartError> spawn_detached(Command command) {
  if (command.in == Stream::pipe || command.out == Stream::pipe || command.err == Stream::pipe || command.out3) {
    return std::unexpected(start_error(StartError::Step::system, std::make_error_code(std::errc::invalid_argument), command));
  }
  auto started = start(command, "detach");
  if (!started) return std::unexpected(started.error());
  int raw;
  while (::waitpid(started->guard, &raw, 0) < 0 && errno == EINTR) {
  }
  return started->program;
}

std::string message(std::error_code ec) { return ec.message(); }

std::expected<StoppableExit, StartError> run_until(Command command, const std::function<bool()>& should_stop) {
  const std::filesystem::path program = command.program;
  auto child = spawn(std::move(command));
  if (!child) return std::unexpected(child.error());
  auto failed = [&](std::error_code ec) {
    StartError e;
    e.code = ec;
    e.program = program;
    return std::unexpected(e);
  };
  StoppableExit out;
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  for (;;) {
    auto ended = child->wait_for(std::chrono::milliseconds(out.stopped ? 20 : 100));
    if (!ended) return failed(ended.error());
    if (*ended) {
      out.status = **ended;
      return out;
    }
    if (!out.stopped && should_stop && should_stop()) {
      out.stopped = true;
      child->signal(SIGTERM);
      kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    }
    if (kill_at && std::chrono::steady_clock::now() >= *kill_at) {
      child->terminate();
      kill_at.reset();
    }
  }
}

bool has_admin_rights() { return ::geteuid() == 0; }

}  // namespace platform::process
