// Child processes with pipes, for every program the application runs (FFmpeg,
// ffprobe, package installers, desktop helpers; in tests also Xvfb, OBS and
// stand-in programs).
//
// Every child is contained: it runs under a small guard process that is the
// subreaper of its whole tree. Whatever the child starts, in its own process
// group or session or not, ends when the child ends, when `terminate` is
// called, when the `Child` is dropped, or when this process dies (even by
// SIGKILL: the guard sees its control pipe close). Programs are started from an
// argument vector without a shell, so no character of an argument can run a
// command, and with posix_spawn, so a start costs the same however much memory
// this process holds. No descriptor but the three streams (and the optional
// descriptor 3) reaches the child.
//
// A `Child` belongs to one thread at a time; its pipes may be handed to
// reader threads (each pipe to one thread). The free functions may be called
// from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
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
  // Like `read`, but waits at most `limit`; fails with timed_out then.
  std::expected<std::size_t, std::error_code> read_for(std::span<char> buffer, std::chrono::milliseconds limit);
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
  int code = 0;    // the exit code when it exited; -1 after a signal
  int signal = 0;  // the signal that ended it, else 0

  bool success() const { return signal == 0 && code == 0; }
  // The status words: "exit code: 1" or "signal 11 (SIGSEGV)".
  std::string describe() const;
  // To follow the program's name: "exited with exit code: 1" or "was ended by
  // signal 11 (SIGSEGV)".
  std::string ended() const;
  bool operator==(const ExitStatus&) const = default;
};

// "SIGSEGV" for 11; "signal 77" for a number without a name.
std::string signal_name(int signal);

enum class Stream { null, pipe, inherit };

struct Command {
  // A path with a slash (a relative one is taken from the current folder), or
  // a name looked up in PATH. Resolved to an absolute path before the start,
  // so `cwd` never changes which program runs.
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::optional<std::filesystem::path> cwd;
  Stream in = Stream::null;
  Stream out = Stream::null;
  Stream err = Stream::null;
  // Changes to the inherited environment: a value sets the variable, nullopt
  // removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
  // The child's descriptor 3 as an output pipe to us, for programs that report
  // on a descriptor they are given (Xvfb's -displayfd 3).
  bool out3 = false;
};

// Why a child could not start.
struct StartError {
  enum class Step { program, folder, system };
  Step step = Step::system;
  std::error_code code;
  std::filesystem::path program;  // as the command named it
  std::filesystem::path folder;   // the working folder, for Step::folder

  // "<program>: <system text>", "The working folder <folder> does not exist",
  // "Cannot start <program>: <system text>".
  std::string message() const;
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

  // The program's own process id (it leads its process group).
  pid_t pid() const { return pid_; }
  bool is_running() const { return guard_ > 0 && !status_; }

  // The pipes asked for in the command; closed (not open) otherwise.
  Pipe in;
  Pipe out;
  Pipe err;
  Pipe out3;

  // Waits for the end without a time limit.
  std::expected<ExitStatus, std::error_code> wait();
  // Waits at most `limit`; nullopt when it still runs then.
  std::expected<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds limit);
  // Does not wait; nullopt while it runs.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // Kills the child and everything it started (SIGKILL); `wait` then gives
  // "was ended by signal 9". Does nothing once it was reaped.
  void terminate();
  // Sends a polite signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2)
  // to the child's process group, so a program may tidy up; SIGKILL is
  // `terminate`. Does nothing once the child ended.
  void signal(int signal);

 private:
  friend std::expected<Child, StartError> spawn(Command command);
  pid_t pid_ = -1;    // the program
  pid_t guard_ = -1;  // its guard, our direct child, whose end mirrors the program's
  int pidfd_ = -1;    // the guard's, for waiting with a deadline; -1 when the kernel has none
  int control_ = -1;  // closing it tells the guard to end the tree
  std::optional<ExitStatus> status_;
  void release();
  std::expected<std::optional<ExitStatus>, std::error_code> reap(bool block);
};

// Starts the command. Fails with Step::program (no_such_file_or_directory when
// the program is not found; the exec error of a file that is not a program),
// Step::folder when the working folder is empty, missing or unusable, or
// Step::system.
std::expected<Child, StartError> spawn(Command command);

// Starts a program that is meant to outlive this one (a browser or file
// manager opened for the user): in a session of its own, outside every
// containment, never left as our zombie. Its three streams must be null or
// inherit. Gives its process id once it runs.
std::expected<pid_t, StartError> spawn_detached(Command command);

// The program's absolute path: `name` itself (made absolute) when it contains
// a slash, otherwise the first executable regular file of that name in the
// folders of PATH (or /usr/local/bin:/usr/bin:/bin when PATH is unset); empty
// entries of PATH are skipped, never taken as the current folder. nullopt when
// none.
std::optional<std::filesystem::path> find_program(std::string_view name);

// How a run that its owner may stop ended.
struct StoppableExit {
  ExitStatus status;
  bool stopped = false;  // ended because `should_stop` said so
};

// Runs the command to its end, asking `should_stop` every 100 ms. Once it says
// stop, the child's group gets SIGTERM (an installer may still tidy up), and
// the whole tree SIGKILL 3 seconds later if the child is still there. Fails as
// `spawn` does.
std::expected<StoppableExit, StartError> run_until(Command command, const std::function<bool()>& should_stop);

// Whether this process runs with the administrator's (root) rights.
bool has_admin_rights();

// The system's sentence for an error ("No such file or directory").
std::string message(std::error_code ec);

}  // namespace platform::process
