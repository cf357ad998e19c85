// Child processes with pipes, for the programs the media layer runs (FFmpeg,
// ffprobe, the package installer).
//
// Every child starts in a process group of its own, is killed when this
// process dies (it never outlives its owner), and is started from an argument
// vector without a shell, so no character of an argument can run a command.
// `terminate` ends the whole group, and so does the child's own end: helpers
// it started never outlive it.
// A `Child` that is destroyed while its process still runs kills the group and
// reaps the process: no zombie and no orphan is left behind.
//
// A `Child` belongs to one thread at a time; its pipes may be handed to
// reader threads (each pipe to one thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::process {

// One end of a pipe to or from a child; closed when destroyed.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd) : fd_(fd) {}
  Pipe(Pipe&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Pipe& operator=(Pipe&& o) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // Reads what is there, waiting for at least one byte; 0 at the end of the
  // stream. Interrupted reads are retried.
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer);
  // Writes all bytes. A reader that went away gives broken_pipe (the process
  // is never stopped by SIGPIPE).
  std::error_code write_all(std::span<const char> bytes);

 private:
  int fd_ = -1;
};

// Reads the whole stream to its end.
std::expected<std::string, std::error_code> read_all(Pipe& pipe);

// How a child ended.
struct ExitStatus {
  int code = 0;    // the exit code when it exited
  int signal = 0;  // the signal that stopped it, else 0

  bool success() const { return signal == 0 && code == 0; }
  // "exit code: 1" or "stopped by signal 9".
  std::string describe() const;
  bool operator==(const ExitStatus&) const = default;
};

enum class Stream { null, pipe, inherit };

struct Command {
  std::filesystem::path program;  // a path with a slash, or a name looked up in PATH
  std::vector<std::string> args;  // without the program itself
  std::optional<std::filesystem::path> cwd;
  Stream in = Stream::null;
  Stream out = Stream::null;
  Stream err = Stream::null;
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the group and reaps the process when it was not waited for.
  ~Child();

  pid_t pid() const { return pid_; }
  bool is_running() const { return pid_ > 0 && !status_; }

  // The pipes asked for in the command; closed (not open) otherwise.
  Pipe in;
  Pipe out;
  Pipe err;

  // Waits for the end without a time limit.
  std::expected<ExitStatus, std::error_code> wait();
  // Waits at most `limit`; nullopt when it still runs then.
  std::expected<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds limit);
  // Does not wait; nullopt while it runs.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Kills the child's process group (SIGKILL). Does nothing once it was reaped.
  void terminate();

 private:
  friend std::expected<Child, std::error_code> spawn(Command command);
  pid_t pid_ = -1;
  int pidfd_ = -1;  // for waiting with a deadline; -1 when the kernel has none
  std::optional<ExitStatus> status_;
  void release();
  std::expected<std::optional<ExitStatus>, std::error_code> reap(bool block);
};

// Starts the command. Fails with no_such_file_or_directory when the program is
// not found, or with the error of the start itself (permission_denied, the
// exec error of a file that is not a program).
std::expected<Child, std::error_code> spawn(Command command);

// How a run that its owner may stop ended.
struct StoppableExit {
  ExitStatus status;
  bool stopped = false;  // ended because `should_stop` said so
};

// Runs the command to its end, asking `should_stop` every 100 ms. Once it says
// stop, the child's group gets SIGTERM (an installer may still tidy up), and
// SIGKILL 3 seconds later if the child is still there. Fails as `spawn` does.
std::expected<StoppableExit, std::error_code> run_until(Command command, const std::function<bool()>& should_stop);

// Whether this process runs with the administrator's (root) rights.
bool has_admin_rights();

// The system's sentence for an error ("No such file or directory").
std::string message(std::error_code ec);

}  // namespace platform::process
