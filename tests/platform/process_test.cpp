#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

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

}  // namespace

TEST(Process, ExitCodesAndSignalDeathsAreDescribed) {
  struct Case {
    std::string script;
    proc::ExitStatus status;
    std::string text;
  } cases[] = {
      {"exit 0", {0, 0}, "exit code: 0"},
      {"exit 3", {3, 0}, "exit code: 3"},
      {"kill -9 $$", {-1, 9}, "stopped by signal 9"},
      {"kill -15 $$", {-1, 15}, "stopped by signal 15"},
  };
  for (const auto& c : cases) {
    auto child = proc::spawn(shell(c.script));
    ASSERT_TRUE(child) << c.script;
    auto status = child->wait();
    ASSERT_TRUE(status) << c.script;
    EXPECT_EQ(*status, c.status) << c.script;
    EXPECT_EQ(status->describe(), c.text);
    EXPECT_EQ(status->success(), c.script == "exit 0");
  }
}

TEST(Process, ProgramsThatCannotStartGiveTheSystemsError) {
  test_support::TempDir dir;
  test_support::write_text(dir / "not-a-program", "plain text\n");
  ::chmod((dir / "not-a-program").c_str(), 0644);
  auto missing = proc::spawn({dir / "missing", {}, {}, {}, {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto by_name = proc::spawn({"kivo-no-such-program-anywhere", {}, {}, {}, {}, {}});
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error(), std::errc::no_such_file_or_directory);
  auto denied = proc::spawn({dir / "not-a-program", {}, {}, {}, {}, {}});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), std::errc::permission_denied);
  auto bad_cwd = proc::spawn({"/bin/true", {}, dir / "no-folder", {}, {}, {}});
  ASSERT_FALSE(bad_cwd);
  EXPECT_EQ(bad_cwd.error(), std::errc::no_such_file_or_directory);
}

TEST(Process, ArgumentsReachTheChildUnchangedAndItRunsInItsFolder) {
  test_support::TempDir dir;
  proc::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", "pwd; printf '%s\\n' \"$1\"", "sh", "a \"b\" $(echo c); -d"};
  c.cwd = dir.path();
  c.out = proc::Stream::pipe;
  auto child = proc::spawn(c);
  ASSERT_TRUE(child);
  auto out = proc::read_all(child->out);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, dir.path().string() + "\na \"b\" $(echo c); -d\n");
  EXPECT_TRUE(child->wait()->success());
}

TEST(Process, DroppingARunningChildEndsItsWholeGroup) {
  pid_t grandchild = 0;
  pid_t pid = 0;
  {
    auto child = proc::spawn(shell("sleep 100 & echo $!; wait", proc::Stream::pipe));
    ASSERT_TRUE(child);
    pid = child->pid();
    grandchild = std::stoi(read_line(child->out));
    EXPECT_FALSE(gone(grandchild));
  }
  EXPECT_TRUE(gone_within(pid, 2s));
  EXPECT_TRUE(gone_within(grandchild, 2s));
}

TEST(Process, HelpersLeftBehindEndWithTheChild) {
  auto child = proc::spawn(shell("sleep 100 & echo $!", proc::Stream::pipe));
  ASSERT_TRUE(child);
  const pid_t helper = std::stoi(read_line(child->out));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(gone_within(helper, 2s));
}

TEST(Process, ChildrenDieWithTheirOwner) {
  proc::Command c;
  c.program = std::string(KIVO_TEST_HELPER_DIR) + "/process_owner";
  c.out = proc::Stream::pipe;
  auto owner = proc::spawn(c);
  ASSERT_TRUE(owner);
  const pid_t orphan = std::stoi(read_line(owner->out));
  ASSERT_TRUE(owner->wait());
  EXPECT_TRUE(gone_within(orphan, 3s));
}

TEST(Process, ChildOutlivesTheThreadThatStartedIt) {
  std::optional<proc::Child> child;
  std::thread([&] {
    auto started = proc::spawn(shell("sleep 100"));
    ASSERT_TRUE(started);
    child = std::move(*started);
  }).join();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(100ms);
  auto still = child->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  child->terminate();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->describe(), "stopped by signal 9");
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
