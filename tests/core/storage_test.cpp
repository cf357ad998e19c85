#include "core/storage.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/paths.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void set_mtime(const fs::path& p, std::int64_t sec, long nsec) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(sec);
  times[1].tv_nsec = nsec;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

std::string system_text(int err) { return std::strerror(err); }

TEST(AtomicWrite, CreatesMissingFoldersAndReplacesInOneStep) {
  TempDir tmp;
  const fs::path target = tmp / "a" / "b" / "c" / "relay.json";
  ASSERT_TRUE(core::storage::write_file_atomic(target, "{\"first\":1}\n"));
  EXPECT_EQ(read_text(target), "{\"first\":1}\n");

  ASSERT_TRUE(core::storage::write_file_atomic(target, "second"));
  EXPECT_EQ(read_text(target), "second");

  // An empty buffer gives an empty file under the final name.
  ASSERT_TRUE(core::storage::write_file_atomic(target, ""));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);

  const fs::path fresh_empty = tmp / "new" / "empty.json";
  ASSERT_TRUE(core::storage::write_file_atomic(fresh_empty, std::string()));
  EXPECT_EQ(fs::file_size(fresh_empty), 0u);

  // No temporary file is left behind.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"relay.json"});
}

TEST(AtomicWrite, FailedRenameRemovesTheTemporaryFileAndReportsTheTarget) {
  TempDir tmp;
  const fs::path target = tmp / "settings.json";
  write_text(target / "inside.txt", "kept");  // the target is a folder with a file in it
  auto status = core::storage::write_file_atomic(target, "data");
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with(target.string() + ": ")) << status.error();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_text(target / "inside.txt"), "kept");
}

TEST(AtomicWrite, ParentThatIsAFileFailsWithoutTouchingIt) {
  TempDir tmp;
  write_text(tmp / "plain", "file");
  auto status = core::storage::write_file_atomic(tmp / "plain" / "x.json", "data");
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().find(system_text(ENOTDIR)), std::string::npos) << status.error();
  EXPECT_EQ(read_text(tmp / "plain"), "file");
}

TEST(AtomicWrite, PrivateFilesAndFoldersAreOwnerOnly) {
  TempDir tmp;
  ::mode_t old_mask = ::umask(022);
  const fs::path shared = tmp / "shared.json";
  const fs::path secret = tmp / "vault" / "token.secret";
  ASSERT_TRUE(core::storage::write_file_atomic(shared, "x"));
  ASSERT_TRUE(core::storage::write_private_file_atomic(secret, "y"));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(shared), 0644u);
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(mode_of(secret.parent_path()), 0700u);
}

// Sets the process umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(::mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  ::mode_t old_;
};

TEST(AtomicWrite, FilesFollowTheUmaskAndPrivateFilesStayOwnerOnly) {
  TempDir tmp;
  struct Case {
    ::mode_t umask;
    unsigned shared;   // write_file_atomic
    unsigned secret;   // write_private_file_atomic
  };
  const Case cases[] = {
      {0000, 0666, 0600},
      {0002, 0664, 0600},
      {0022, 0644, 0600},
      {0027, 0640, 0600},
      {0077, 0600, 0600},
  };
  const fs::path shared = tmp / "settings.json";
  const fs::path secret = tmp / "obs.json";
  for (const auto& c : cases) {
    {
      ScopedUmask mask(c.umask);
      // Each write replaces the file of the previous case: the mode is the new one's.
      ASSERT_TRUE(core::storage::write_file_atomic(shared, "x"));
      ASSERT_TRUE(core::storage::write_private_file_atomic(secret, "y"));
    }
    EXPECT_EQ(mode_of(shared), c.shared) << std::oct << c.umask;
    EXPECT_EQ(mode_of(secret), c.secret) << std::oct << c.umask;
  }
}

// A write killed before its rename leaves "<name>.<pid>.<n>.tmp"; the next
// write of that file removes such leftovers, never a temporary that a live
// writer may still be filling, nor anything that is not ours.
TEST(AtomicWrite, NextWriteRemovesTemporariesThatKilledWritesLeft) {
  TempDir tmp;
  // Above the system's largest process id: no process has it.
  std::uint64_t pid_max = 0;
  {
    auto text = core::storage::read_file("/proc/sys/kernel/pid_max", 64);
    ASSERT_TRUE(text.has_value());
    pid_max = std::stoull(*text);
  }
  const std::string gone = std::to_string(pid_max + 1);
  const std::string self = std::to_string(::getpid());
  const auto two_hours_ago = std::chrono::system_clock::now() - std::chrono::hours(2);
  const auto old_seconds = std::chrono::duration_cast<std::chrono::seconds>(two_hours_ago.time_since_epoch()).count();

  struct Entry {
    std::string name;
    bool is_old;
    bool removed;
  };
  const Entry entries[] = {
      {"obs.json." + gone + ".0.tmp", false, true},         // its writer is gone
      {"obs.json." + gone + ".17.tmp", true, true},
      {"obs.json." + self + ".999999.tmp", true, true},     // no write takes hours
      {"obs.json." + self + ".999998.tmp", false, false},   // a write in flight, maybe
      {"obs.json.1.0.tmp", false, false},                   // a live process's
      {"relay.json." + gone + ".0.tmp", false, false},      // another file's
      {"obs.json." + gone + ".tmp", false, false},          // not our pattern
      {"obs.json.x" + gone + ".0.tmp", false, false},
      {"obs.json." + gone + ".0.tmp.keep", false, false},
      {"obs.json.bak", true, false},
  };
  for (const auto& e : entries) {
    write_text(tmp / e.name, "stale password");
    if (e.is_old) set_mtime(tmp / e.name, old_seconds, 0);
  }
  fs::create_directory(tmp / ("obs.json." + gone + ".1.tmp"));  // not a file we made

  ASSERT_TRUE(core::storage::write_private_file_atomic(tmp / "obs.json", "{}"));
  EXPECT_EQ(read_text(tmp / "obs.json"), "{}");
  for (const auto& e : entries) EXPECT_EQ(fs::exists(tmp / e.name), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_directory(tmp / ("obs.json." + gone + ".1.tmp")));
}

// The temporary name is unique within the process; one already there was
// left by an earlier process with the same id. It neither blocks the write
// nor lends its mode to a private file.
TEST(AtomicWrite, ALeftoverUnderOurOwnTemporaryNameIsReplaced) {
  TempDir tmp;
  const std::string self = std::to_string(::getpid());
  // Writes in this test program stay far below this many.
  for (int n = 0; n < 1024; ++n) {
    const fs::path leftover = tmp / ("obs.json." + self + "." + std::to_string(n) + ".tmp");
    write_text(leftover, "stale");
    fs::permissions(leftover, fs::perms(0644));
  }
  ScopedUmask mask(0022);
  ASSERT_TRUE(core::storage::write_private_file_atomic(tmp / "obs.json", "{\"password\": \"pw\"}"));
  EXPECT_EQ(read_text(tmp / "obs.json"), "{\"password\": \"pw\"}");
  EXPECT_EQ(mode_of(tmp / "obs.json"), 0600u);
}

TEST(AtomicWrite, ConcurrentWritersInOneProcessNeverMixTheirBytes) {
  TempDir tmp;
  const fs::path target = tmp / "shared.bin";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (char c : std::string("pqrs")) {
    writers.emplace_back([&, c] {
      const std::string bytes(256 * 1024, c);
      for (int i = 0; i < 10; ++i) {
        if (!core::storage::write_file_atomic(target, bytes)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string result = read_text(target);
  ASSERT_EQ(result.size(), 256u * 1024u);
  EXPECT_EQ(result.find_first_not_of(result[0]), std::string::npos);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"shared.bin"});
}

// A writer killed at any moment leaves the target as one complete version:
// readers, during and after, never see a half-written file under the final name.
TEST(AtomicWrite, KilledWriterNeverLeavesAHalfWrittenTarget) {
  TempDir tmp;
  const fs::path target = tmp / "state.bin";
  constexpr std::size_t kSize = 4u * 1024u * 1024u;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(1, 60);
  bool seen = false;
  int kills_mid_write = 0;
  std::set<pid_t> writers;

  auto check_target = [&](const char* when) {
    auto bytes = core::storage::read_file(target, kSize);
    if (!bytes) {
      ASSERT_EQ(bytes.error().kind, core::storage::ReadFailure::not_found) << when;
      ASSERT_FALSE(seen) << when << ": the target vanished after it existed";
      return;
    }
    seen = true;
    ASSERT_EQ(bytes->size(), kSize) << when;
    const char c = (*bytes)[0];
    ASSERT_TRUE(c == 'A' || c == 'B') << when;
    ASSERT_EQ(bytes->find_first_not_of(c), std::string::npos) << when << ": mixed or partial content";
  };

  for (int round = 0; round < 20; ++round) {
    platform::process::Command writer;
    writer.program = test_support::helper_dir() / "atomic_writer";
    writer.args = {target.string(), std::to_string(kSize)};
    auto child = platform::process::spawn(writer);
    ASSERT_TRUE(child) << child.error().message();
    writers.insert(child->pid());
    if (round == 0) {
      // The first writer finishes one write before any kill, however slow the machine.
      const auto first = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!fs::exists(target) && std::chrono::steady_clock::now() < first) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(fs::exists(target)) << "waited 60 s for the first writer to finish a write";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms(random));
    while (std::chrono::steady_clock::now() < deadline) {
      check_target("while writing");
      if (HasFatalFailure()) break;
    }
    ::kill(child->pid(), SIGKILL);  // the writer itself, mid-write as a crash would
    auto status = child->wait();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->signal, SIGKILL) << "the writer failed on its own: " << status->ended();
    check_target("after the kill");
    if (HasFatalFailure()) return;
  }

  // What a kill may leave besides the target: the writer's temporary files,
  // named "<target name>.<pid>.<counter>.tmp".
  const std::regex temp_name(R"(state\.bin\.(\d+)\.(\d+)\.tmp)");
  for (const auto& name : names_in(tmp.path())) {
    if (name == "state.bin") continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, temp_name)) << name;
    EXPECT_TRUE(writers.contains(static_cast<pid_t>(std::stol(m[1].str())))) << name;
    ++kills_mid_write;
  }
  EXPECT_TRUE(seen);
  RecordProperty("kills_mid_write", kills_mid_write);

  // The next write of the file clears what the killed writers left.
  ASSERT_TRUE(core::storage::write_file_atomic(target, std::string(kSize, 'C')));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.bin"});
}

TEST(CommitNewFile, MovesAStagedFileButNeverReplaces) {
  TempDir tmp;
  const fs::path staged = tmp / "staging" / "clip.part";
  const fs::path target = tmp / "out" / "clip.mp4";
  write_text(staged, "new clip");
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(core::storage::commit_new_file(staged, target));
  EXPECT_EQ(read_text(target), "new clip");
  EXPECT_FALSE(fs::exists(staged));

  // Onto an existing file: refused, both files as they were.
  write_text(staged, "second clip");
  auto status = core::storage::commit_new_file(staged, target);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().starts_with(target.string() + ": ")) << status.error();
  EXPECT_EQ(read_text(target), "new clip");
  EXPECT_EQ(read_text(staged), "second clip");

  // Onto an existing folder or a link: refused as well.
  fs::create_directories(tmp / "out" / "folder");
  EXPECT_FALSE(core::storage::commit_new_file(staged, tmp / "out" / "folder"));
  fs::create_symlink(tmp / "nowhere", tmp / "out" / "dangling");
  EXPECT_FALSE(core::storage::commit_new_file(staged, tmp / "out" / "dangling"));
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  EXPECT_EQ(read_text(staged), "second clip");
}

TEST(CommitNewFile, ReportsMissingStagedFileAndMissingParent) {
  TempDir tmp;
  auto status = core::storage::commit_new_file(tmp / "gone.part", tmp / "out.mp4");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), (tmp / "gone.part").string() + ": " + system_text(ENOENT));

  write_text(tmp / "staged.part", "x");
  status = core::storage::commit_new_file(tmp / "staged.part", "out.mp4");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "No output parent");
  EXPECT_TRUE(fs::exists(tmp / "staged.part"));
}

TEST(TempName, IsHexTimeProcessAndCounter) {
  const auto before = std::chrono::system_clock::now();
  const std::string first = core::storage::temp_name();
  const std::string second = core::storage::temp_name();
  const auto after = std::chrono::system_clock::now();

  const std::regex shape("(0|[1-9a-f][0-9a-f]*)-(0|[1-9a-f][0-9a-f]*)-(0|[1-9a-f][0-9a-f]*)");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_match(first, a, shape)) << first;
  ASSERT_TRUE(std::regex_match(second, b, shape)) << second;

  auto ns = [](auto t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  const std::uint64_t t1 = std::stoull(a[1].str(), nullptr, 16);
  const std::uint64_t t2 = std::stoull(b[1].str(), nullptr, 16);
  EXPECT_LE(ns(before), t1);
  EXPECT_LE(t1, t2);
  EXPECT_LE(t2, ns(after));
  EXPECT_EQ(std::stoull(a[2].str(), nullptr, 16), static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(std::stoull(b[3].str(), nullptr, 16), std::stoull(a[3].str(), nullptr, 16) + 1);
  EXPECT_NE(first, second);
}

TEST(FileStamp, DescribesTheFileAndNoticesEveryKindOfChange) {
  TempDir tmp;
  const fs::path file = tmp / "source.mkv";
  write_text(file, "0123456789");
  set_mtime(file, 1'700'000'000, 123'456'789);

  auto stamp = core::storage::FileStamp::of_path(file);
  ASSERT_TRUE(stamp.has_value()) << stamp.error();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(stamp->len, 10u);
  EXPECT_TRUE(stamp->modified == static_cast<unsigned __int128>(1'700'000'000'123'456'789ULL));
  EXPECT_EQ(stamp->volume, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(stamp->index, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_TRUE(stamp->is_current(file));

  // Replaced by a copy with the same size and time: a different file.
  write_text(tmp / "copy", "0123456789");
  set_mtime(tmp / "copy", 1'700'000'000, 123'456'789);
  fs::rename(tmp / "copy", file);
  auto copy = core::storage::FileStamp::of_path(file);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->len, stamp->len);
  EXPECT_TRUE(copy->modified == stamp->modified);
  EXPECT_FALSE(stamp->is_current(file));
  EXPECT_TRUE(copy->is_current(file));

  // Touched in place: only the time changes.
  set_mtime(file, 1'700'000'001, 123'456'789);
  EXPECT_FALSE(copy->is_current(file));

  // Edited in place with the old time put back: the size tells.
  auto edited = core::storage::FileStamp::of_path(file);
  ASSERT_TRUE(edited.has_value());
  write_text(file, "01234567890");
  set_mtime(file, 1'700'000'001, 123'456'789);
  EXPECT_FALSE(edited->is_current(file));

  // Gone: not current, and of_path says why.
  fs::remove(file);
  EXPECT_FALSE(edited->is_current(file));
  auto missing = core::storage::FileStamp::of_path(file);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), file.string() + ": " + system_text(ENOENT));
}

TEST(FileStamp, FoldersAreRefusedAndNeverCurrent) {
  TempDir tmp;
  auto folder = core::storage::FileStamp::of_path(tmp.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Choose a regular file");
  core::storage::FileStamp any;
  EXPECT_FALSE(any.is_current(tmp.path()));
}

TEST(FileStamp, PipesAndDevicesAreRefusedWithoutWaitingForAWriter) {
  TempDir tmp;
  const fs::path pipe = tmp / "source.mkv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto pending = std::async(std::launch::async, [&] { return core::storage::FileStamp::of_path(pipe); });
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the blocked open go, so the test can end.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    pending.wait();
    if (writer >= 0) ::close(writer);
    FAIL() << "reading the stamp of a FIFO waited for a writer";
  }
  auto stamp = pending.get();
  ASSERT_FALSE(stamp.has_value());
  EXPECT_EQ(stamp.error(), "Choose a regular file");

  auto device = core::storage::FileStamp::of_path("/dev/null");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error(), "Choose a regular file");
}

TEST(FileStamp, TimesBefore1970CountAsZero) {
  TempDir tmp;
  const fs::path file = tmp / "old.wav";
  write_text(file, "x");
  struct Case {
    std::int64_t sec;
    long nsec;
    unsigned __int128 expected;
  };
  const Case cases[] = {
      {-315'619'200, 0, 0},      // 1960
      {-1, 999'999'999, 0},      // one nanosecond before 1970
      {0, 0, 0},                 // 1970 itself
      {1, 5, 1'000'000'005},
  };
  for (const auto& c : cases) {
    set_mtime(file, c.sec, c.nsec);
    auto stamp = core::storage::FileStamp::of_path(file);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_TRUE(stamp->modified == c.expected) << c.sec << "s " << c.nsec << "ns";
    EXPECT_TRUE(stamp->is_current(file));
  }
}

TEST(ReadFile, TellsMissingTooLargeAndIrregularFilesApart) {
  TempDir tmp;
  write_text(tmp / "ten.txt", "0123456789");
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);

  auto whole = core::storage::read_file(tmp / "ten.txt", 10);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, "0123456789");

  auto large = core::storage::read_file(tmp / "ten.txt", 9);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().kind, core::storage::ReadFailure::too_large);
  EXPECT_EQ(large.error().size, 10u);
  EXPECT_EQ(core::storage::describe(tmp / "ten.txt", large.error()),
            (tmp / "ten.txt").string() + ": the file is too large");

  auto missing = core::storage::read_file(tmp / "none.txt", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, core::storage::ReadFailure::not_found);
  EXPECT_EQ(core::storage::describe(tmp / "none.txt", missing.error()),
            (tmp / "none.txt").string() + ": " + system_text(ENOENT));

  // A FIFO is refused without blocking on it.
  auto pipe = core::storage::read_file(tmp / "pipe", 10);
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().kind, core::storage::ReadFailure::not_regular);
  EXPECT_EQ(core::storage::describe(tmp / "pipe", pipe.error()), (tmp / "pipe").string() + ": not a regular file");

  auto folder = core::storage::read_file(tmp.path(), 10);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, core::storage::ReadFailure::other);
  EXPECT_EQ(core::storage::describe(tmp.path(), folder.error()), tmp.path().string() + ": " + system_text(EISDIR));
}

}  // namespace
