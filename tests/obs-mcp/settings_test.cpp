// The agent server's settings refresh: permissions, connection settings,
// environment overrides, and what broken files may say.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "obs-mcp/config.hpp"
#include "obs-mcp/session.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using obs_mcp::Config;
using obs_mcp::config::SettingsState;
using test_support::DataFolder;
using test_support::ScopedEnv;

// A later modification time than the file has, so the refresh sees the change
// even on a file system with coarse times.
void write_newer(const DataFolder& data, const std::string& name, const std::string& text) {
  const fs::path path = data.path() / name;
  std::error_code ec;
  const auto before = fs::last_write_time(path, ec);
  data.write(name, text);
  if (!ec) fs::last_write_time(path, before + std::chrono::seconds(1));
}

struct Env {
  ScopedEnv url{"KIVO_OBS_URL", std::nullopt};
  ScopedEnv password{"KIVO_OBS_PASSWORD", std::nullopt};
};

TEST(AgentSettings, PermissionsAndTheirDefaults) {
  Env env;
  struct Case {
    std::optional<std::string> file;
    Config expected;
  };
  const Case cases[] = {
      {std::nullopt, {false, true, false}},
      {"{}", {false, true, false}},
      {R"({"allowRemove": false})", {false, false, false}},
      {R"({"allowOutputs": true, "other": [1, {"x": null}]})", {true, true, false}},
  };
  for (const Case& c : cases) {
    DataFolder data;
    if (c.file) data.write("obs-mcp.json", *c.file);
    SettingsState state;
    ASSERT_TRUE(obs_mcp::config::load(data.path() / "obs-mcp.json", state)) << c.file.value_or("(none)");
    EXPECT_EQ(state.permissions, c.expected) << c.file.value_or("(none)");
  }
}

TEST(AgentSettings, ABrokenPermissionsFileFailsEveryCallUntilMendedAndNeverShowsItsValues) {
  Env env;
  DataFolder data;
  const fs::path path = data.path() / "obs-mcp.json";
  const std::string broken[] = {
      R"({"allowOutputs": "true", "password": "hunter2"})",
      R"({"allowOutputs": null})",
      R"({"allowRemove": true, "allowRemove": false})",
      R"({"allowSecrets": false} trailing)",
      // No obs.json: this file also holds the OBS password, here broken mid-value.
      "{\"password\": \"hunter2\n\"}",
      R"({"password": hunter2})",
  };
  for (const std::string& text : broken) {
    write_newer(data, "obs-mcp.json", text);
    obs_mcp::session::Session session(path);
    auto permissions = session.permissions();
    ASSERT_FALSE(permissions) << text;
    EXPECT_TRUE(permissions.error().starts_with(path.string() + ": ")) << permissions.error();
    EXPECT_NE(permissions.error().find(" at line "), std::string::npos) << permissions.error();
    EXPECT_EQ(permissions.error().find("hunter2"), std::string::npos) << permissions.error();
    EXPECT_EQ(permissions.error().find("\"true\""), std::string::npos) << permissions.error();
    auto client = session.client();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), permissions.error());
  }
  obs_mcp::session::Session session(path);
  write_newer(data, "obs-mcp.json", R"({"allowSecrets": true})");
  auto mended = session.permissions();
  ASSERT_TRUE(mended) << mended.error();
  EXPECT_TRUE(mended->allow_secrets);
}

TEST(AgentSettings, ABrokenObsJsonNamesPathFaultAndPlaceButNeverThePassword) {
  Env env;
  const std::string broken[] = {
      R"({"url": "ws://127.0.0.1:4455", "password": 98765432})",
      "{\"password\": \"s3cr3tpw\x01\"}",
      R"({"password": s3cr3tpw})",
      R"("s3cr3tpw")",
  };
  for (const std::string& text : broken) {
    DataFolder data;
    data.write("obs.json", text);
    SettingsState state;
    ASSERT_TRUE(obs_mcp::config::load(data.path() / "obs-mcp.json", state));
    ASSERT_TRUE(state.connection_error) << text;
    const std::string& error = *state.connection_error;
    EXPECT_TRUE(error.starts_with((data.path() / "obs.json").string() + ": ")) << error;
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    EXPECT_EQ(error.find("98765432"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << error;
  }
}

TEST(AgentSettings, ConnectionSettingsFilesAndEnvironment) {
  Env env;
  {
    DataFolder data;  // no obs.json: the permissions file's own connection keys
    data.write("obs-mcp.json", R"({"url": "ws://10.1.2.3:4455", "password": "pw", "allowOutputs": true})");
    SettingsState state;
    ASSERT_TRUE(obs_mcp::config::load(data.path() / "obs-mcp.json", state));
    EXPECT_FALSE(state.connection_error);
    EXPECT_EQ(state.connection.url, "ws://10.1.2.3:4455");
    EXPECT_EQ(state.connection.password, "pw");
  }
  {
    DataFolder data;
    data.write("obs.json", R"({"enabled": false, "url": "ws://x"})");
    ScopedEnv url("KIVO_OBS_URL", "ws://from-env");
    SettingsState state;
    ASSERT_TRUE(obs_mcp::config::load(data.path() / "obs-mcp.json", state));
    EXPECT_EQ(state.connection_error, "OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.");
  }
  {
    DataFolder data;
    data.write("obs.json", R"({"url": "ws://stored", "password": "stored"})");
    ScopedEnv url("KIVO_OBS_URL", "");
    ScopedEnv password("KIVO_OBS_PASSWORD", std::string("bad\xff"));
    SettingsState state;
    ASSERT_TRUE(obs_mcp::config::load(data.path() / "obs-mcp.json", state));
    EXPECT_EQ(state.connection.url, "") << "an empty value is a value";
    EXPECT_EQ(state.connection.password, "stored") << "a value that is not UTF-8 is ignored";
  }
}

TEST(AgentSettings, FilesAreReadAgainOnlyWhenTheyChangeAndTheConnectionStaysWhileTheSettingsDo) {
  Env env;
  DataFolder data;
  data.write("obs.json", R"({"url": "ws://127.0.0.1:1", "password": "one"})");
  const fs::path path = data.path() / "obs-mcp.json";
  SettingsState state;
  ASSERT_TRUE(obs_mcp::config::load(path, state));
  auto connection = std::make_shared<const obs_mcp::session::Connection>();
  state.obs = connection;

  // Unchanged files: nothing read (a broken permissions file written without
  // a new time would otherwise fail the load).
  const auto stamp = fs::last_write_time(data.path() / "obs.json");
  EXPECT_TRUE(obs_mcp::config::load(path, state));

  // Touched without a change: read again, same settings, the connection stays.
  fs::last_write_time(data.path() / "obs.json", stamp + std::chrono::seconds(5));
  ASSERT_TRUE(obs_mcp::config::load(path, state));
  EXPECT_EQ(state.obs, connection);

  // A new password drops it.
  write_newer(data, "obs.json", R"({"url": "ws://127.0.0.1:1", "password": "two"})");
  ASSERT_TRUE(obs_mcp::config::load(path, state));
  EXPECT_FALSE(state.obs);
  EXPECT_EQ(state.connection.password, "two");

  // A permission edited between calls is seen by the next one.
  write_newer(data, "obs-mcp.json", R"({"allowOutputs": true})");
  ASSERT_TRUE(obs_mcp::config::load(path, state));
  EXPECT_TRUE(state.permissions.allow_outputs);
}

TEST(AgentSettings, ReaderMessagesLoseTheirValues) {
  EXPECT_EQ(obs_mcp::config::without_values(
                "syntax error while parsing value - invalid literal; last read: '\"pw'; expected x at line 1 column 14"),
            "syntax error while parsing value - invalid literal at line 1 column 14");
  EXPECT_EQ(obs_mcp::config::without_values("invalid type: integer 1234, expected a string at line 1 column 20"),
            "invalid type, expected a string at line 1 column 20");
  EXPECT_EQ(obs_mcp::config::without_values("duplicate field `url` at line 2 column 3"),
            "duplicate field `url` at line 2 column 3");
}

}  // namespace
