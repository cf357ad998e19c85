#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace proc = platform::process;
using namespace std::chrono_literals;

namespace {

proc::Command shell(const std::string& script, proc::Stream out = proc::Stream::null) {
  proc::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  c.out = out;
  return c;
}

// True once the process is gone or only a zombie waiting for its reaper.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return gone(pid);
}

std::string read_line(proc::Pipe& pipe) {
  std::string text;
  char c;
  while (true) {
    auto n = pipe.read({&c, 1});
    if (!n || *n == 0 || c == '\n') break;
    text += c;
  }
  return text;
}

// The pids a child printed, one per line, until it printed `count` of them.
std::vector<pid_t> read_pids(proc::Pipe& pipe, std::size_t count) {
  std::vector<pid_t> pids;
  while (pids.size() < count) {
    const std::string line = read_line(pipe);
    if (line.empty()) break;
    pids.push_back(std::stoi(line));
  }
  return pids;
}

// The current folder for the scope.
class ScopedFolder {
 public:
  explicit ScopedFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace

TEST(Process, ExitCodesAndSignalDeathsAreDescribed) {
  struct Case {
    std::string script;
    proc::ExitStatus status;
    std::string words;
    std::string ended;
  } cases[] = {
      {"exit 0", {0, 0}, "exit code: 0", "exited with exit code: 0"},
      {"exit 3", {3, 0}, "exit code: 3", "exited with exit code: 3"},
      {"kill -9 $$", {-1, 9}, "signal 9 (SIGKILL)", "was ended by signal 9 (SIGKILL)"},
      {"kill -11 $$", {-1, 11}, "signal 11 (SIGSEGV)", "was ended by signal 11 (SIGSEGV)"},
      {"kill -15 $$", {-1, 15}, "signal 15 (SIGTERM)", "was ended by signal 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    auto child = proc::spawn(shell(c.script));
    ASSERT_TRUE(child) << c.script;
    auto status = child->wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(*status, c.status) << c.script;
    EXPECT_EQ(status->describe(), c.words);
    EXPECT_EQ(status->ended(), c.ended);
    EXPECT_EQ(status->success(), c.script == "exit 0");
  }
  EXPECT_EQ((proc::ExitStatus{-1, 77}.ended()), "was ended by signal 77");
}

TEST(Process, ProgramsThatCannotStartSayWhatIsWrong) {
  test_support::TempDir dir;
  test_support::write_text(dir / "not-a-program", "plain text\n");
  ::chmod((dir / "not-a-program").c_str(), 0644);
  test_support::write_text(dir / "a-file", "");
  using Step = proc::StartError::Step;
  struct Case {
    proc::Command command;
    Step step;
    std::errc code;
    std::string message;
  } cases[] = {
      {{dir / "missing"}, Step::program, std::errc::no_such_file_or_directory,
       (dir / "missing").string() + ": No such file or directory"},
      {{"kivo-no-such-program-anywhere"}, Step::program, std::errc::no_such_file_or_directory,
       "kivo-no-such-program-anywhere: No such file or directory"},
      {{dir / "not-a-program"}, Step::program, std::errc::permission_denied,
       (dir / "not-a-program").string() + ": Permission denied"},
      {{"/bin/true", {}, dir / "no-folder"}, Step::folder, std::errc::no_such_file_or_directory,
       "The working folder " + (dir / "no-folder").string() + " does not exist"},
      {{"/bin/true", {}, dir / "a-file"}, Step::folder, std::errc::not_a_directory,
       "The working folder " + (dir / "a-file").string() + " is not a folder"},
      {{"/bin/true", {}, std::filesystem::path()}, Step::folder, std::errc::no_such_file_or_directory,
       "No working folder was given for /bin/true"},
  };
  for (auto& c : cases) {
    auto started = proc::spawn(c.command);
    ASSERT_FALSE(started) << c.message;
    EXPECT_EQ(started.error().step, c.step) << c.message;
    EXPECT_EQ(started.error().code, c.code) << c.message;
    EXPECT_EQ(started.error().message(), c.message);
  }
}

TEST(Process, ARelativeProgramIsTheOneBesideUsWhateverFolderTheChildRunsIn) {
  test_support::TempDir dir;
  test_support::write_text(dir / "bin/tool", "#!/bin/sh\necho \"$0 $(pwd)\"\n");
  ::chmod((dir / "bin/tool").c_str(), 0755);
  std::filesystem::create_directories(dir / "work");
  const ScopedFolder here(dir.path());
  const test_support::ScopedEnv path("PATH", "bin:/usr/bin:/bin");
  for (const std::string name : {"bin/tool", "./bin/../bin/tool", "tool"}) {
    proc::Command c;
    c.program = name;
    c.cwd = dir / "work";
    c.out = proc::Stream::pipe;
    auto child = proc::spawn(c);
    ASSERT_TRUE(child) << name << ": " << child.error().message();
    EXPECT_EQ(read_line(child->out), (dir / "bin/tool").string() + " " + (dir / "work").string()) << name;
    EXPECT_TRUE(child->wait()->success());
  }
  EXPECT_EQ(proc::find_program("tool"), dir / "bin/tool");
}

TEST(Process, EmptyPathEntriesAreNotTheCurrentFolder) {
  test_support::TempDir dir;
  test_support::write_text(dir / "kivo-only-here", "#!/bin/sh\n");
  ::chmod((dir / "kivo-only-here").c_str(), 0755);
  const ScopedFolder here(dir.path());
  for (const std::string search : {"", ":/usr/bin", "/usr/bin:", "/usr/bin::/bin"}) {
    const test_support::ScopedEnv path("PATH", search);
    EXPECT_FALSE(proc::find_program("kivo-only-here")) << '"' << search << '"';
  }
}

TEST(Process, ArgumentsAndEnvironmentReachTheChildAndItRunsInItsFolder) {
  test_support::TempDir dir;
  const test_support::ScopedEnv kept("KIVO_TEST_KEPT", "kept");
  const test_support::ScopedEnv removed("KIVO_TEST_REMOVED", "there");
  proc::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", "pwd; printf '%s\\n' \"$1\" \"$KIVO_TEST_KEPT\" \"${KIVO_TEST_REMOVED-unset}\" \"$KIVO_TEST_SET\"", "sh",
            "a \"b\" $(echo c); -d"};
  c.cwd = dir.path();
  c.out = proc::Stream::pipe;
  c.env = {{"KIVO_TEST_REMOVED", std::nullopt}, {"KIVO_TEST_SET", "new value"}};
  auto child = proc::spawn(c);
  ASSERT_TRUE(child);
  auto out = proc::read_all(child->out);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, dir.path().string() + "\na \"b\" $(echo c); -d\nkept\nunset\nnew value\n");
  EXPECT_TRUE(child->wait()->success());
}

TEST(Process, OnlyTheAskedDescriptorsReachTheChild) {
  // A descriptor some other part of the program opened without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  proc::Command c = shell("ls /proc/$$/fd; echo report >&3", proc::Stream::pipe);
  c.out3 = true;
  auto child = proc::spawn(c);
  ::close(stray);
  ASSERT_TRUE(child);
  auto listed = proc::read_all(child->out);
  auto reported = proc::read_all(child->out3);
  ASSERT_TRUE(listed && reported);
  EXPECT_EQ(*listed, "0\n1\n2\n3\n");
  EXPECT_EQ(*reported, "report\n");
  EXPECT_TRUE(child->wait()->success());
}

TEST(Process, PidIsTheProgramsOwnAndPoliteSignalsReachItsGroup) {
  auto child = proc::spawn(shell("trap 'echo term; exit 5' TERM; echo $$; while :; do sleep 0.05; done", proc::Stream::pipe));
  ASSERT_TRUE(child);
  EXPECT_EQ(std::stoi(read_line(child->out)), child->pid());
  child->signal(SIGTERM);
  EXPECT_EQ(read_line(child->out), "term");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (proc::ExitStatus{5, 0}));
}

TEST(Process, DroppingARunningChildEndsItsWholeTree) {
  // Background, own-session and forked-without-exec descendants alike.
  std::vector<pid_t> tree;
  {
    auto child = proc::spawn(
        shell("sleep 100 & echo $!; setsid sleep 100 & echo $!; (sleep 100; true) & echo $!; wait", proc::Stream::pipe));
    ASSERT_TRUE(child);
    tree = read_pids(child->out, 3);
    tree.push_back(child->pid());
    ASSERT_EQ(tree.size(), 4u);
    for (pid_t pid : tree) EXPECT_FALSE(gone(pid)) << pid;
  }
  for (pid_t pid : tree) EXPECT_TRUE(gone_within(pid, 2s)) << pid;
}

TEST(Process, HelpersLeftBehindEndWithTheChild) {
  for (const std::string script : {"sleep 100 & echo $!", "setsid sleep 100 & echo $!"}) {
    auto child = proc::spawn(shell(script, proc::Stream::pipe));
    ASSERT_TRUE(child);
    const pid_t helper = std::stoi(read_line(child->out));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_TRUE(gone_within(helper, 2s)) << script;
  }
}

TEST(Process, NothingOfTheTreeOutlivesAKilledOwner) {
  proc::Command c;
  c.program = test_support::helper_dir() / "process_owner";
  c.out = proc::Stream::pipe;
  auto owner = proc::spawn(c);
  ASSERT_TRUE(owner);
  // Three grandchildren, then the shell.
  const std::vector<pid_t> tree = read_pids(owner->out, 4);
  ASSERT_EQ(tree.size(), 4u);
  for (pid_t pid : tree) ASSERT_FALSE(gone(pid)) << pid;
  ::kill(owner->pid(), SIGKILL);
  for (pid_t pid : tree) EXPECT_TRUE(gone_within(pid, 1s)) << pid;
  auto status = owner->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Process, ChildOutlivesTheThreadThatStartedIt) {
  std::optional<proc::Child> child;
  std::thread([&] {
    auto started = proc::spawn(shell("echo started; exec sleep 100", proc::Stream::pipe));
    ASSERT_TRUE(started);
    child = std::move(*started);
  }).join();
  ASSERT_TRUE(child);
  EXPECT_EQ(read_line(child->out), "started");
  auto still = child->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  child->terminate();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ended(), "was ended by signal 9 (SIGKILL)");
}

TEST(Process, DetachedProgramsLeaveOurFamily) {
  test_support::TempDir dir;
  proc::Command c = shell("echo $PPID $(cut -d' ' -f6 /proc/$$/stat) $$ > '" + (dir / "seen").string() + "'");
  auto started = proc::spawn_detached(c);
  ASSERT_TRUE(started) << started.error().message();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = std::filesystem::exists(dir / "seen") ? test_support::read_text(dir / "seen") : "";
    if (seen.ends_with("\n")) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(seen.ends_with("\n")) << "waited 10 s for the detached program to write its ids";
  std::istringstream ids(seen);
  pid_t parent = 0, session = 0, self = 0;
  ids >> parent >> session >> self;
  EXPECT_EQ(self, *started);
  EXPECT_NE(parent, ::getpid());
  EXPECT_EQ(session, self);  // it leads a session of its own
  auto piped = proc::spawn_detached(shell("true", proc::Stream::pipe));
  EXPECT_FALSE(piped);
}
TEST(Process, WaitForGivesUpAtItsLimit) {
  auto child = proc::spawn(shell("sleep 0.3"));
  ASSERT_TRUE(child);
  auto early = child->wait_for(20ms);
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  auto later = child->wait_for(5s);
  ASSERT_TRUE(later);
  ASSERT_TRUE(*later);
  EXPECT_TRUE((*later)->success());
}

TEST(Process, WritingToAChildThatStoppedReadingIsAnErrorNotADeath) {
  proc::Command c = shell("exec 0<&-; sleep 0.1");
  c.in = proc::Stream::pipe;
  auto child = proc::spawn(c);
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(50ms);
  std::string block(1 << 20, 'x');
  EXPECT_EQ(child->in.write_all(block), std::errc::broken_pipe);
  EXPECT_TRUE(child->wait()->success());
}
