#include "core/update_settings.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::updates::disabled_by_env;
using core::updates::Mode;
using core::updates::open_private_file;
using core::updates::UpdateState;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

constexpr std::uint64_t kHour = 3600;
constexpr std::uint64_t kNow = 1'800'000'000;

TEST(UpdateSwitch, OnlyExactlyOneDisables) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"", false},   {"0", false},  {"true", false}, {"yes", false},
      {" 1", false},         {"1 ", false}, {"01", false}, {"11", false},   {"1", true},
  };
  for (const auto& [value, disabled] : cases) {
    ScopedEnv env("KIVO_DISABLE_UPDATES", value);
    EXPECT_EQ(disabled_by_env(), disabled) << value.value_or("<unset>");
  }
}

TEST(UpdateSchedule, IntervalBacksOffWithFailures) {
  ScopedEnv env("KIVO_DISABLE_UPDATES", std::nullopt);
  struct Case {
    std::uint32_t failures;
    std::uint64_t interval;
  };
  const Case cases[] = {{0, 24 * kHour}, {1, 2 * kHour},  {2, 4 * kHour},  {3, 8 * kHour},
                        {4, 16 * kHour}, {5, 24 * kHour}, {6, 24 * kHour}, {UINT32_MAX, 24 * kHour}};
  for (const auto& c : cases) {
    const UpdateState state{Mode::automatic, kNow - c.interval, c.failures};
    EXPECT_TRUE(UpdateState::check_due(state, kNow)) << c.failures;
    EXPECT_FALSE(UpdateState::check_due(state, kNow - 1)) << c.failures;
  }
  // Three failures: 7 hours after the last attempt is too soon, 8 is due.
  const UpdateState three{Mode::ask, kNow, 3};
  EXPECT_FALSE(UpdateState::check_due(three, kNow + 7 * kHour));
  EXPECT_TRUE(UpdateState::check_due(three, kNow + 8 * kHour));
  // Never attempted: due at once.
  EXPECT_TRUE(UpdateState::check_due({Mode::ask, 0, 0}, kNow));
  EXPECT_TRUE(UpdateState::check_due({Mode::ask, 0, 0}, 0));
}

TEST(UpdateSchedule, ClockSetBackAndSaturation) {
  ScopedEnv env("KIVO_DISABLE_UPDATES", std::nullopt);
  const std::uint64_t day = 24 * kHour;
  EXPECT_FALSE(UpdateState::check_due({Mode::automatic, kNow + day - 1, 0}, kNow));
  EXPECT_FALSE(UpdateState::check_due({Mode::automatic, kNow + day, 0}, kNow));
  EXPECT_TRUE(UpdateState::check_due({Mode::automatic, kNow + day + 1, 0}, kNow));
  // Near the top of the range the sum saturates instead of wrapping to "due".
  EXPECT_FALSE(UpdateState::check_due({Mode::automatic, UINT64_MAX - 100, 0}, UINT64_MAX - 50));
  EXPECT_TRUE(UpdateState::check_due({Mode::automatic, UINT64_MAX - 100, 0}, UINT64_MAX));
}

TEST(UpdateSchedule, DisabledModeOrEnvironmentIsNeverDue) {
  {
    ScopedEnv env("KIVO_DISABLE_UPDATES", std::nullopt);
    EXPECT_FALSE(UpdateState::check_due({Mode::disabled, 0, 0}, kNow));
    EXPECT_FALSE(UpdateState::check_due({Mode::disabled, kNow + 7 * 24 * kHour, 0}, kNow));
  }
  {
    ScopedEnv env("KIVO_DISABLE_UPDATES", "1");
    EXPECT_FALSE(UpdateState::check_due({Mode::automatic, 0, 0}, kNow));
  }
  {
    ScopedEnv env("KIVO_DISABLE_UPDATES", "01");
    EXPECT_TRUE(UpdateState::check_due({Mode::automatic, 0, 0}, kNow));
  }
}

TEST(UpdateStateFile, ReadsTheScheduleFields) {
  TempDir dir;
  const auto file = dir / "state.json";
  EXPECT_EQ(UpdateState::load(file).value(), UpdateState{});

  write_text(file, R"({"mode": "disabled", "last_attempt": 1700000000, "failures": 2, "staged": {"v": 1}})");
  EXPECT_EQ(UpdateState::load(file).value(), (UpdateState{Mode::disabled, 1700000000, 2}));
  write_text(file, R"({"mode": "automatic"})");
  EXPECT_EQ(UpdateState::load(file).value(), (UpdateState{Mode::automatic, 0, 0}));

  const std::pair<const char*, const char*> bad[] = {
      {R"({"mode": "never"})", "unknown mode `never`"},
      {R"({"mode": "Ask"})", "unknown mode `Ask`"},
      {R"({"last_attempt": -1})", "invalid type"},
      {R"({"failures": 4294967296})", "invalid type"},
      {R"({"mode": 1})", "invalid type"},
      {"{", "line 1"},
  };
  for (const auto& [text, contains] : bad) {
    write_text(file, text);
    auto state = UpdateState::load(file);
    ASSERT_FALSE(state.has_value()) << text;
    EXPECT_TRUE(state.error().starts_with(file.string() + ": ")) << state.error();
    EXPECT_NE(state.error().find(contains), std::string::npos) << state.error();
  }
}

TEST(PrivateUpdateFile, CreatesANewOwnerOnlyFile) {
  TempDir dir;
  const auto path = dir / "pending.bin";
  auto file = open_private_file(path);
  ASSERT_TRUE(file.has_value()) << file.error();
  ASSERT_EQ(::write(file->fd(), "abc", 3), 3);
  ASSERT_EQ(::lseek(file->fd(), 0, SEEK_SET), 0);
  char back[3] = {};
  ASSERT_EQ(::read(file->fd(), back, 3), 3);  // opened for reading too
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_EQ(test_support::mode_of(path), 0600u);
}

TEST(PrivateUpdateFile, NeverOpensOrReplacesAnExistingName) {
  TempDir dir;
  write_text(dir / "taken", "keep me");
  auto existing = open_private_file(dir / "taken");
  ASSERT_FALSE(existing.has_value());
  EXPECT_EQ(existing.error(), std::strerror(EEXIST));
  EXPECT_EQ(read_text(dir / "taken"), "keep me");

  // A link at the name is not followed, even to a missing target.
  fs::create_symlink(dir / "elsewhere", dir / "link");
  EXPECT_FALSE(open_private_file(dir / "link").has_value());
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(PrivateUpdateFile, RefusesPathsWithoutFolderOrWithNul) {
  TempDir dir;
  EXPECT_EQ(open_private_file("pending.bin").error(), "Missing private file directory");
  const std::string with_nul = (dir / "a").string() + std::string(1, '\0') + "b";
  EXPECT_EQ(open_private_file(with_nul).error(), "Invalid update path");
  EXPECT_EQ(open_private_file(fs::path(with_nul) / "c").error(), "Invalid update path");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

}  // namespace
