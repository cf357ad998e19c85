#include "core/obs_settings.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/storage.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::obs_settings::ObsSettings;
using core::obs_settings::ObsUse;
using core::obs_settings::set_obs_enabled;
using test_support::mode_of;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

constexpr const char* kTurnedOff = "OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.";

class ObsSettingsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv url_env{"KIVO_OBS_URL", std::nullopt};
  ScopedEnv password_env{"KIVO_OBS_PASSWORD", std::nullopt};

  fs::path data() const { return dir / "data"; }
  fs::path data_file() const { return dir / "data" / "obs.json"; }
};

TEST_F(ObsSettingsTest, ReadsKeysInAnyOrderWithDefaults) {
  struct Case {
    const char* text;
    ObsSettings expected;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"enabled": false})", {"ws://127.0.0.1:4455", "", false}},
      {R"({"password": "pw", "url": "ws://10.0.0.2:4455", "enabled": true})", {"ws://10.0.0.2:4455", "pw", true}},
      {R"({"url": "", "permissions": {"scenes": "allow"}, "extra": [1, 2]})", {"", "", true}},
  };
  for (const auto& c : cases) {
    write_text(data_file(), c.text);
    auto read = ObsSettings::read_file(data_file());
    ASSERT_TRUE(read.has_value()) << c.text << " -> " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  EXPECT_EQ(ObsSettings::read_file(dir / "missing.json").value(), ObsSettings{});
}

TEST_F(ObsSettingsTest, ErrorsNameTheFile) {
  struct Case {
    const char* text;
    const char* contains;
  };
  const Case cases[] = {
      {"{\n  \"enabled\": \"yes\"\n}", "invalid type: string \"yes\", expected a boolean at line 2"},
      {R"({"url": null})", "invalid type: null"},
      {R"({"password": 1234})", "invalid type: integer"},
      {R"({"url": "a", "url": "b"})", "duplicate field `url`"},
      {"[]", "expected a map"},
      {"{\"url\": \"a\"", "line 1"},
      {"", "line 1 column 1"},
  };
  for (const auto& c : cases) {
    write_text(data_file(), c.text);
    auto read = ObsSettings::load_file(data());
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_TRUE(read.error().starts_with(data_file().string() + ": ")) << read.error();
    EXPECT_NE(read.error().find(c.contains), std::string::npos) << read.error();
    EXPECT_EQ(ObsSettings::for_connection(data()).error(), read.error());
  }
  // A folder where the file should be is a read error, also naming the path.
  fs::remove(data_file());
  fs::create_directories(data_file());
  EXPECT_TRUE(ObsSettings::load_file(data()).error().starts_with(data_file().string() + ": "));
}

TEST_F(ObsSettingsTest, AFileOverTheSettingsLimitIsRefusedUnread) {
  // Padding with white space keeps the text valid: only its size is refused.
  std::string text = R"({"url": "ws://big:4455"})";
  text.resize(core::storage::kMaxSettingsBytes + 1, ' ');
  write_text(data_file(), text);
  EXPECT_EQ(ObsSettings::load_file(data()).error(), data_file().string() + ": the file is too large");
  text.pop_back();
  write_text(data_file(), text);
  EXPECT_EQ(ObsSettings::load_file(data()).value().url, "ws://big:4455");

  // The agent server's file, read when obs.json is missing, has the same limit.
  fs::remove(data_file());
  const fs::path agent = dir / "data" / "obs-mcp.json";
  text.push_back(' ');
  write_text(agent, text);
  EXPECT_EQ(ObsSettings::load_file(data()).error(), agent.string() + ": the file is too large");
}

TEST_F(ObsSettingsTest, WritesTheExactLayoutOwnerOnly) {
  const ObsSettings settings{"ws://host:4455", "p\"w", false};
  const std::string expected =
      "{\n  \"enabled\": false,\n  \"url\": \"ws://host:4455\",\n  \"password\": \"p\\\"w\"\n}\n";
  EXPECT_EQ(settings.to_json_text(), expected);

  // An older, world-readable file is replaced by an owner-only one.
  write_text(data_file(), "{}");
  fs::permissions(data_file(), fs::perms(0644));
  ASSERT_TRUE(settings.save_file(dir / "data").has_value());
  EXPECT_EQ(read_text(data_file()), expected);
  EXPECT_EQ(mode_of(data_file()), 0600u);
  EXPECT_EQ(ObsSettings::load_file(data()).value(), settings);

  // A new folder and file are private from the start.
  ASSERT_TRUE(ObsSettings{}.save_file(dir / "fresh" / "nested").has_value());
  EXPECT_EQ(mode_of(dir / "fresh" / "nested" / "obs.json"), 0600u);
}

TEST_F(ObsSettingsTest, FallsBackToTheAgentServerFileOnlyWhenObsJsonIsMissing) {
  write_text(dir / "data" / "obs-mcp.json", R"({"url": "ws://agent:4455", "permissions": {"scenes": true}})");
  auto read = ObsSettings::load_file(data());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->url, "ws://agent:4455");
  EXPECT_TRUE(read->enabled);
  EXPECT_EQ(ObsSettings::for_connection(data())->url, "ws://agent:4455");

  // Saving creates obs.json, which is then the file read.
  read->password = "pw";
  ASSERT_TRUE(read->save_file(data()).has_value());
  EXPECT_TRUE(fs::exists(data_file()));
  write_text(dir / "data" / "obs-mcp.json", R"({"url": "ws://other:1"})");
  EXPECT_EQ(ObsSettings::load_file(data()).value(), *read);
}

TEST_F(ObsSettingsTest, ConnectionAppliesTheEnvironmentWithoutChangingTheFile) {
  write_text(data_file(), R"({"url": "ws://stored:4455", "password": "stored-pw"})");
  const std::string before = read_text(data_file());
  {
    ScopedEnv password("KIVO_OBS_PASSWORD", "");
    auto conn = ObsSettings::for_connection(data());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    EXPECT_EQ(conn->password, "");
    EXPECT_EQ(conn->url, "ws://stored:4455");
  }
  {
    ScopedEnv url("KIVO_OBS_URL", "ws://env:1234");
    ScopedEnv password("KIVO_OBS_PASSWORD", "\xff");  // not UTF-8: ignored
    auto conn = ObsSettings::for_connection(data());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    EXPECT_EQ(conn->url, "ws://env:1234");
    EXPECT_EQ(conn->password, "stored-pw");
  }
  EXPECT_EQ(read_text(data_file()), before);

  write_text(data_file(), R"({"enabled": false, "url": "ws://stored:4455"})");
  ScopedEnv url("KIVO_OBS_URL", "ws://env:1234");
  EXPECT_EQ(ObsSettings::for_connection(data()).error(), kTurnedOff);
}

TEST_F(ObsSettingsTest, SetEnabledKeepsAddressAndMovesTheSwitchOnlyOnSuccess) {
  const auto other = dir / "other";
  write_text(other / "obs.json", R"({"url": "ws://other:1", "password": "o-pw", "extra": 1})");
  write_text(data_file(), R"({"url": "ws://data:2"})");

  ObsUse use(true);
  ASSERT_TRUE(set_obs_enabled(other, false).has_value());  // no switch given: none moves
  EXPECT_EQ(ObsSettings::load_file(other).value(), (ObsSettings{"ws://other:1", "o-pw", false}));
  EXPECT_EQ(ObsSettings::load_file(data()).value(), (ObsSettings{"ws://data:2", "", true}));

  ASSERT_TRUE(set_obs_enabled(data(), false, &use).has_value());
  EXPECT_FALSE(use.in_use());
  EXPECT_EQ(ObsSettings::load_file(data()).value(), (ObsSettings{"ws://data:2", "", false}));
  EXPECT_EQ(mode_of(data_file()), 0600u);

  // A load error is passed on as it is and nothing changes, the switch included.
  write_text(other / "obs.json", R"({"enabled": "yes"})");
  auto failed = set_obs_enabled(other, true, &use);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ObsSettings::load_file(other).error());
  EXPECT_EQ(read_text(other / "obs.json"), R"({"enabled": "yes"})");
  EXPECT_FALSE(use.in_use());

  // A folder that cannot be made: the save fails and the switch stays.
  write_text(dir / "blocker", "x");
  auto blocked = set_obs_enabled(dir / "blocker" / "data", true, &use);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_FALSE(use.in_use());
  EXPECT_TRUE(core::obs_settings::obs_in_use(nullptr));  // a program without the switch may always use OBS
}

}  // namespace
