#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/desktop.hpp"

extern char** environ;

namespace platform::process {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A child dies with the thread that started it (PR_SET_PDEATHSIG follows the
// creating thread, not the process). Job threads come and go, so every child
// is started from one thread that lives as long as the process.
class Launcher {
 public:
  static Launcher& instance() {
    // Never destroyed: the thread may still be waiting when statics go away.
    static Launcher* launcher = new Launcher();
    return *launcher;
  }

  template <class F>
  auto run(F f) -> decltype(f()) {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back([task] { (*task)(); });
    }
    ready_.notify_one();
    return result.get();
  }

 private:
  Launcher() {
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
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

struct Prepared {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  // Child side (target 0, 1, 2) and parent side of each stream.
  Fd child_side[3];
  Fd parent_side[3];
  bool redirect[3] = {false, false, false};
};

struct Started {
  pid_t pid = -1;
  std::error_code error;
};

// Runs on the launcher thread. Everything the child does between fork and
// exec is async-signal-safe.
Started fork_exec(Prepared& p) {
  std::vector<char*> argv;
  argv.push_back(p.program.data());
  for (auto& a : p.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* cwd = p.cwd ? p.cwd->c_str() : nullptr;

  Fd report_read, report_write;
  if (auto ec = make_pipe(report_read, report_write)) return {-1, ec};
  const pid_t parent = ::getpid();
  int child_fds[3];
  for (int i = 0; i < 3; ++i) child_fds[i] = p.redirect[i] ? p.child_side[i].fd : -1;
  const int report_fd = report_write.fd;

  const pid_t pid = ::fork();
  if (pid < 0) return {-1, last_error()};
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the owner died before the guard was set
    for (int i = 0; i < 3; ++i) {
      if (child_fds[i] >= 0 && dup2(child_fds[i], i) < 0) {
        int e = errno;
        (void)!write(report_fd, &e, sizeof e);
        _exit(127);
      }
    }
    // Descriptors another thread opened without close-on-exec stay out of the child.
    syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    if (cwd != nullptr && chdir(cwd) != 0) {
      int e = errno;
      (void)!write(report_fd, &e, sizeof e);
      _exit(127);
    }
    execve(argv[0], argv.data(), environ);
    int e = errno;
    (void)!write(report_fd, &e, sizeof e);
    _exit(127);
  }
  setpgid(pid, pid);  // also from this side, so a kill of the group never misses it
  report_write = Fd();
  for (auto& fd : p.child_side) fd = Fd();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.fd, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int raw;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return {-1, std::error_code(child_errno, std::generic_category())};
  }
  return {pid, {}};
}

}  // namespace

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

std::string ExitStatus::describe() const {
  if (signal != 0) return "stopped by signal " + std::to_string(signal);
  return "exit code: " + std::to_string(code);
}

Child::Child(Child&& o) noexcept
    : in(std::move(o.in)),
      out(std::move(o.out)),
      err(std::move(o.err)),
      pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    in = std::move(o.in);
    out = std::move(o.out);
    err = std::move(o.err);
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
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
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
  status_.reset();
}

// Sees the end without reaping, ends whatever the child left running in its
// group (the group id stays reserved while the leader is unreaped), then reaps.
std::expected<std::optional<ExitStatus>, std::error_code> Child::reap(bool block) {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    if (r == 0) {
      if (info.si_pid == 0) return std::optional<ExitStatus>();
      break;
    }
    if (errno != EINTR) return std::unexpected(last_error());
  }
  ::kill(-pid_, SIGKILL);
  int raw;
  for (;;) {
    if (::waitpid(pid_, &raw, 0) == pid_) break;
    if (errno != EINTR) return std::unexpected(last_error());
  }
  status_ = decode(raw);
  return status_;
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
  if (!is_running()) return;
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

std::expected<Child, std::error_code> spawn(Command command) {
  Prepared p;
  const std::string program_text = command.program.string();
  if (program_text.find('/') != std::string::npos) {
    p.program = program_text;
  } else {
    auto found = platform::desktop::find_program(program_text);
    if (!found) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    p.program = found->string();
  }
  p.args = std::move(command.args);
  if (command.cwd) p.cwd = command.cwd->string();

  const Stream streams[3] = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    switch (streams[i]) {
      case Stream::inherit:
        break;
      case Stream::null: {
        const int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_error());
        p.child_side[i] = Fd(fd);
        p.redirect[i] = true;
        break;
      }
      case Stream::pipe: {
        Fd r, w;
        if (auto ec = make_pipe(r, w)) return std::unexpected(ec);
        if (i == 0) {
          p.child_side[i] = std::move(r);
          p.parent_side[i] = std::move(w);
        } else {
          p.child_side[i] = std::move(w);
          p.parent_side[i] = std::move(r);
        }
        p.redirect[i] = true;
        break;
      }
    }
  }

  const Started started = Launcher::instance().run([&p] { return fork_exec(p); });
  if (started.pid < 0) return std::unexpected(started.error);

  Child child;
  child.pid_ = started.pid;
  const long pidfd = ::syscall(SYS_pidfd_open, started.pid, 0);
  child.pidfd_ = pidfd >= 0 ? static_cast<int>(pidfd) : -1;
  if (child.pidfd_ >= 0) ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
  child.in = Pipe(p.parent_side[0].release());
  child.out = Pipe(p.parent_side[1].release());
  child.err = Pipe(p.parent_side[2].release());
  return child;
}

std::string message(std::error_code ec) { return ec.message(); }

std::expected<StoppableExit, std::error_code> run_until(Command command, const std::function<bool()>& should_stop) {
  auto child = spawn(std::move(command));
  if (!child) return std::unexpected(child.error());
  StoppableExit out;
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  for (;;) {
    auto ended = child->wait_for(std::chrono::milliseconds(out.stopped ? 20 : 100));
    if (!ended) return std::unexpected(ended.error());
    if (*ended) {
      out.status = **ended;
      return out;
    }
    if (!out.stopped && should_stop && should_stop()) {
      out.stopped = true;
      ::kill(-child->pid(), SIGTERM);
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
