// Redaction of results and the permission gate: tables of cases.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "obs-mcp/config.hpp"
#include "obs-mcp/redact.hpp"
#include "support/temp_dir.hpp"

namespace {

using Json = nlohmann::json;
using obs_mcp::redact::redact_url;
using obs_mcp::redact::redact_value;

Json redacted(Json value) {
  redact_value(value);
  return value;
}

TEST(Redaction, SecretMembersAndUrls) {
  struct Case {
    Json in;
    Json out;
  };
  const Case cases[] = {
      {{{"key", "live_123"}, {"server", "rtmp://a.example/app"}}, {{"key", "[redacted]"}, {"server", "rtmp://a.example/app"}}},
      {{{"streamKey", "s"}, {"STREAMKEY", "s"}, {"bearer_token", "t"}, {"apiKey", "a"}, {"api_key", "a"},
        {"clientSecret", "c"}, {"Password", "p"}},
       {{"streamKey", "[redacted]"}, {"STREAMKEY", "[redacted]"}, {"bearer_token", "[redacted]"}, {"apiKey", "[redacted]"},
        {"api_key", "[redacted]"}, {"clientSecret", "[redacted]"}, {"Password", "[redacted]"}}},
      {{{"key", ""}, {"token", nullptr}, {"auth", false}, {"passwd", 1234}},
       {{"key", ""}, {"token", nullptr}, {"auth", false}, {"passwd", "[redacted]"}}},
      {{{"password", {{"value", "x"}, {"token", "y"}}}}, {{"password", {{"value", "x"}, {"token", "[redacted]"}}}}},
      {{{"keyframes", "k"}, {"session", "s"}, {"pass", "p"}, {"code", "c"}, {"username", "u"}, {"use_auth", "a"}},
       {{"keyframes", "k"}, {"session", "s"}, {"pass", "p"}, {"code", "c"}, {"username", "u"}, {"use_auth", "a"}}},
      {Json::array({"rtmp://user:pw@host:1935/app/name", "see rtmp://host/app"}),
       Json::array({"rtmp://[redacted]@host:1935/app/name", "see rtmp://host/app"})},
  };
  for (const Case& c : cases) EXPECT_EQ(redacted(c.in), c.out) << c.in.dump();
}

TEST(Redaction, UrlParts) {
  struct Case {
    const char* in;
    const char* out;  // null: unchanged
  };
  const Case cases[] = {
      {"rtmp://host/app/live_AbCdEfGh12345678ijklMNOP_x", "rtmp://host/app/[redacted]"},
      {"rtmp://host/app/abcdefghijklmnopqrst", nullptr},
      {"rtmp://host/app/0123456789abcdef0123", "rtmp://host/app/[redacted]"},
      {"srt://host:9000?streamid=abc&latency=200", "srt://host:9000?streamid=[redacted]&latency=200"},
      {"https://h/p#access_token=abc&x=1", "https://h/p#access_token=[redacted]&x=1"},
      {"https://h/p?token=", nullptr},
      {"https://h/p?a=1&b=2", nullptr},
      {"see rtmp://host/app", nullptr},
      {"://host", nullptr},
      {"https://u:p@h/x.AbCdEf1234567890Gh.png?sig=1", "https://[redacted]@h/[redacted]?sig=[redacted]"},
  };
  for (const Case& c : cases) {
    const auto got = redact_url(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(got) << c.in << " -> " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("(unchanged)"), c.out) << c.in;
    }
  }
}

TEST(Redaction, MarkerIsFoundInStringsOnly) {
  EXPECT_TRUE(obs_mcp::redact::contains_marker(Json{{"a", {{"b", Json::array({1, "x[redacted]y"})}}}}));
  EXPECT_FALSE(obs_mcp::redact::contains_marker(Json{{"[redacted]", 1}}));
  EXPECT_FALSE(obs_mcp::redact::contains_marker(Json{{"a", "[REDACTED]"}}));
}

TEST(PermissionGate, Refusals) {
  const obs_mcp::Config off{false, false, false};
  const obs_mcp::Config defaults{};
  const obs_mcp::Config all{true, true, true};
  struct Case {
    obs_mcp::Config permissions;
    const char* type;
    Json data;
    const char* refusal;  // null: allowed
  };
  const Case cases[] = {
      {off, "StartStream", nullptr,
       "StartStream is blocked: output control (stream, recording, replay buffer, virtual camera) is disabled in "
       "kivo-tools (OBS MCP tab, Permissions)."},
      {off, "GetStreamServiceSettings", nullptr,
       "GetStreamServiceSettings is blocked: access to stream keys and other secrets is disabled in kivo-tools (OBS "
       "MCP tab, Permissions)."},
      {defaults, "RemoveScene", nullptr, nullptr},
      {off, "RemoveScene", nullptr,
       "RemoveScene is blocked: removing scenes, sources and filters is disabled in kivo-tools (OBS MCP tab, "
       "Permissions)."},
      {off, "TriggerHotkeyByName", {{"hotkeyName", "OBSBasic.StartStreaming"}},
       "TriggerHotkeyByName is blocked: output control (stream, recording, replay buffer, virtual camera) is "
       "disabled in kivo-tools (OBS MCP tab, Permissions)."},
      {off, "TriggerHotkeyByName", {{"hotkeyName", "OBSBasic.Screenshot"}}, nullptr},
      {off, "TriggerHotkeyByName", nullptr, nullptr},
      {off, "startstream", nullptr, nullptr},
      {off, "SetInputSettings", {{"inputSettings", {{"url", "rtmp://x/[redacted]"}}}},
       "SetInputSettings rejected: requestData contains \"[redacted]\". Omit redacted fields; settings requests keep "
       "existing values for omitted fields."},
      {off, "SetInputSettings", {{"[redacted]", 1}}, nullptr},
      {all, "SetInputSettings", {{"inputSettings", {{"key", "[redacted]"}}}}, nullptr},
      {all, "StartStream", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto refused = obs_mcp::config::gate_request(c.permissions, c.type, c.data.is_null() ? nullptr : &c.data);
    if (c.refusal == nullptr) {
      EXPECT_FALSE(refused) << c.type << ": " << refused.value_or("");
    } else {
      EXPECT_EQ(refused.value_or("(allowed)"), c.refusal) << c.type;
    }
  }
}

// SaveSourceScreenshot needs no permission but never writes over a file.
TEST(PermissionGate, ScreenshotsOnlyToNewFiles) {
  test_support::TempDir dir;
  test_support::write_text(dir / "notes.txt", "keep me");
  std::filesystem::create_symlink(dir / "nowhere.png", dir / "link.png");
  const std::string refusal =
      "SaveSourceScreenshot rejected: imageFilePath names an existing file. Choose a new file name.";
  const obs_mcp::Config all{true, true, true};
  struct Case {
    Json data;
    bool refused;
  };
  const Case cases[] = {
      {{{"imageFilePath", (dir / "notes.txt").string()}}, true},
      {{{"imageFilePath", dir.path().string()}}, true},
      {{{"imageFilePath", (dir / "link.png").string()}}, true},
      {{{"imageFilePath", (dir / "new.png").string()}}, false},
      {{{"imageFilePath", ""}}, false},
      {{{"imageFilePath", 5}}, false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    const auto refused =
        obs_mcp::config::gate_request(all, "SaveSourceScreenshot", c.data.is_null() ? nullptr : &c.data);
    if (c.refused) {
      EXPECT_EQ(refused.value_or("(allowed)"), refusal) << c.data.dump();
    } else {
      EXPECT_FALSE(refused) << c.data.dump() << ": " << refused.value_or("");
    }
  }
  // Only that request looks at the path.
  const Json other = {{"imageFilePath", (dir / "notes.txt").string()}};
  EXPECT_FALSE(obs_mcp::config::gate_request(all, "GetSourceScreenshot", &other));
}

}  // namespace
