// The dispatcher without OBS: log lines and targets, refusals before any
// connection, argument checks, and the reference search's built-in topics.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "obs-mcp/tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::DataFolder;
using test_support::ScopedEnv;

// OBS at a closed loopback port, the reference at another: nothing answers.
struct Offline {
  DataFolder data;
  ScopedEnv url{"KIVO_OBS_URL", std::nullopt};
  ScopedEnv password{"KIVO_OBS_PASSWORD", std::nullopt};
  obs_mcp::session::Session session{data.path() / "obs-mcp.json",
                                    obs_mcp::docs::Source{.base = "https://127.0.0.1:9"}};
  Offline() { data.write("obs.json", R"({"url": "ws://127.0.0.1:9", "password": ""})"); }

  core::mcp::ToolOutput call(std::string_view name, Json arguments) {
    auto out = obs_mcp::tools::call_tool(session, name, std::move(arguments));
    EXPECT_TRUE(out) << name;
    return out.value_or(core::mcp::ToolOutput::error("no output"));
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::string text = data.read("obs-mcp.log");
    for (std::size_t at = 0; at < text.size();) {
      const auto feed = text.find('\n', at);
      lines.push_back(text.substr(at, feed - at));
      at = feed + 1;
    }
    return lines;
  }
};

// The line less its time stamp and duration: "err obs_request StartStream: <text>".
std::string shape(const std::string& line) {
  std::string rest = line.substr(21);
  const auto ms = rest.find("ms");
  const auto space = rest.rfind(' ', ms);
  return rest.substr(0, space) + rest.substr(ms + 2);
}

TEST(AgentDispatch, CallTargets) {
  struct Case {
    const char* tool;
    Json arguments;
    std::string target;
  };
  const Case cases[] = {
      {"obs_api", {{"name", "GetVersion"}, {"search", "x"}}, "GetVersion"},
      {"obs_api", {{"search", "scene item"}}, "scene item"},
      {"obs_scene", {{"sceneName", 5}, {"sourceName", "Cam"}}, "Cam"},
      {"obs_scene", {{"sceneName", 5}}, ""},
      {"obs_request", {{"requestType", "Start\nStream 2025-01-01T00:00:00Z ok  obs_status 1ms"}},
       "Start Stream 2025-01-01T00:00:00Z ok  obs_status 1ms"},
      {"obs_batch",
       {{"requests", {{{"requestType", "GetVersion"}}, {{"requestType", "GetStats"}}, 5, {{"requestType", "GetVersion"}}}}},
       "GetVersion,GetStats"},
      {"obs_animate", Json::object(), "0 tracks, 0 cues"},
      {"obs_animate", {{"tracks", {1, 2}}, {"cues", {1}}}, "2 tracks, 1 cues"},
      {"obs_status", {{"x", "y"}}, ""},
      {"obs_request", {{"requestType", std::string(300, 'A')}}, std::string(160, 'A') + "..."},
      {"obs_request", {{"requestType", std::string(159, 'A') + "\xc3\xa9"}}, std::string(159, 'A') + "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(obs_mcp::tools::call_target(c.tool, c.arguments), c.target) << c.arguments.dump();
}

TEST(AgentDispatch, FailuresAreOneLogLineAndAnErrorOutput) {
  Offline offline;
  auto refused = offline.call("obs_request", {{"requestType", "StartStream"}});
  EXPECT_TRUE(refused.is_error);
  const std::string refusal =
      "StartStream is blocked: output control (stream, recording, replay buffer, virtual camera) is disabled in "
      "kivo-tools (OBS MCP tab, Permissions).";
  EXPECT_EQ(refused.text(), refusal);

  auto offline_status = offline.call("obs_status", Json::object());
  EXPECT_TRUE(offline_status.text().starts_with("OBS is not reachable at ws://127.0.0.1:9 ("))
      << offline_status.text();
  EXPECT_TRUE(offline_status.text().ends_with(
      "). Start OBS and turn on Tools > WebSocket Server Settings > Enable WebSocket server."));

  auto empty_animation = offline.call("obs_animate", nullptr);
  EXPECT_EQ(empty_animation.text(), "give at least one track or cue");
  EXPECT_FALSE(obs_mcp::tools::call_tool(offline.session, "obs_nothing", Json::object()));

  const auto lines = offline.log_lines();
  ASSERT_EQ(lines.size(), 3u) << offline.data.read("obs-mcp.log");
  EXPECT_EQ(shape(lines[0]), "err obs_request StartStream: " + refusal);
  EXPECT_EQ(shape(lines[1]), "err obs_status: " + offline_status.text());
  EXPECT_EQ(shape(lines[2]), "err obs_animate 0 tracks, 0 cues: give at least one track or cue");
  EXPECT_EQ(lines[0][20], ' ');
  EXPECT_EQ(lines[0][19], 'Z');
}

TEST(AgentDispatch, RequestsAreCheckedBeforeAnythingIsSent) {
  Offline offline;
  struct Case {
    const char* tool;
    Json arguments;
    const char* failure;
  };
  const Case cases[] = {
      {"obs_request", Json::object(), "requestType is required"},
      {"obs_request", {{"requestType", ""}}, "requestType is required"},
      {"obs_request", {{"requestType", "GetVersion"}, {"requestData", Json::array()}}, "requestData must be an object"},
      {"obs_batch", {{"requests", Json::array()}}, "requests must be a non-empty array"},
      {"obs_batch", {{"requests", Json(std::vector<Json>(1001, {{"requestType", "GetVersion"}}))}},
       "at most 1000 requests per batch"},
      {"obs_batch", {{"requests", {{{"requestType", "GetVersion"}}}}, {"executionType", "Parallel"}},
       "unknown executionType Parallel"},
      {"obs_batch", {{"requests", {{{"requestType", "GetVersion"}}, 5}}}, "requests[1]: requestType is required"},
      {"obs_batch", {{"requests", {{{"requestType", "GetVersion"}, {"requestData", 1}}}}},
       "requests[0]: requestData must be an object"},
      {"obs_batch",
       {{"requests", {{{"requestType", "GetVersion"}}, {{"requestType", "GetStats"}}, {{"requestType", "ToggleRecord"}}}}},
       "requests[2]: ToggleRecord is blocked: output control (stream, recording, replay buffer, virtual camera) is "
       "disabled in kivo-tools (OBS MCP tab, Permissions)."},
      {"obs_animate",
       {{"cues", {{{"t", 500}, {"requestType", "GetVersion"}}, {{"t", 0}, {"requestType", "StartRecord"}}}}},
       "cues[0]: StartRecord is blocked: output control (stream, recording, replay buffer, virtual camera) is "
       "disabled in kivo-tools (OBS MCP tab, Permissions)."},
      {"obs_animate", {{"tracks", {{{"target", "volume"}, {"keyframes", {{{"t", 0}, {"values", {{"x", 1}}}}}}}}}},
       "tracks[0]: requires inputName"},
  };
  for (const Case& c : cases) {
    auto out = offline.call(c.tool, c.arguments);
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text(), c.failure) << c.arguments.dump().substr(0, 200);
  }
}

TEST(AgentDispatch, OffOrBrokenSettingsAreEveryToolsAnswer) {
  Offline offline;
  offline.data.write("obs.json", R"({"enabled": false})");
  for (const char* tool : {"obs_status", "obs_scene", "obs_audio", "obs_screenshot", "obs_events"}) {
    EXPECT_EQ(offline.call(tool, Json::object()).text(),
              "OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.")
        << tool;
  }
}

TEST(AgentReference, BuiltInTopicsAnswerWithoutOBSOrReference) {
  Offline offline;
  auto color = offline.call("obs_api", {{"name", "COLOR"}});
  ASSERT_FALSE(color.is_error) << color.text();
  const Json reply = Json::parse(color.text());
  EXPECT_EQ(reply["name"], "color");
  EXPECT_EQ(reply["kind"], "core");
  EXPECT_EQ(reply["description"],
            "Color settings are integers in ABGR byte order (0xAABBGGRR). Opaque red is 0xFF0000FF = 4278190335.");
  EXPECT_TRUE(reply["note"].get<std::string>().starts_with(
      "The obs-websocket protocol reference is not cached and could not be downloaded ("));

  auto missing = offline.call("obs_api", {{"name", "NoSuchThing"}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_TRUE(missing.text().starts_with(
      R"(NoSuchThing is not in the reference. Search with {"search": "keywords"}. The obs-websocket protocol reference)"))
      << missing.text();

  const Json overview = Json::parse(offline.call("obs_api", {{"search", "  \t "}}).text());
  EXPECT_EQ(overview["categories"], (Json{{"obs core", 10}}));
  EXPECT_EQ(overview["core"].size(), 10u);
  EXPECT_EQ(overview["usage"], "Pass search keywords, a category, or an exact name for full details.");

  const Json search = Json::parse(offline.call("obs_api", {{"search", "volume"}}).text());
  EXPECT_EQ(search["results"][0]["name"], "volume");
  EXPECT_EQ(search["total"], 1);
}

}  // namespace

namespace {

// Inline images in OBS answers: only base64 data URLs of the four known
// types become image content; anything else stays in the text untouched.
TEST(AgentImages, OnlyKnownBase64DataUrlsBecomeImages) {
  struct Case {
    Json value;
    std::optional<std::string> mime;  // none: no image taken
    std::string data;
  };
  const Case cases[] = {
      {{{"imageData", "data:image/png;base64,iVBORw0K"}}, "image/png", "iVBORw0K"},
      {{{"imageData", "data:image/jpg;base64,/9j/"}}, "image/jpeg", "/9j/"},
      {{{"imageData", "data:image/jpeg;base64,"}}, "image/jpeg", ""},
      {{{"imageData", "data:image/webp;base64,UklG"}}, "image/webp", "UklG"},
      {{{"imageData", "data:image/gif;base64,R0lG"}}, std::nullopt, ""},
      {{{"imageData", "data:image/png,iVBORw0K"}}, std::nullopt, ""},
      {{{"imageData", "data:"}}, std::nullopt, ""},
      {{{"imageData", "iVBORw0K"}}, std::nullopt, ""},
      {{{"imageData", 12}}, std::nullopt, ""},
      {{{"other", "data:image/png;base64,iVBORw0K"}}, std::nullopt, ""},
      {Json::array({"data:image/png;base64,iVBORw0K"}), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Json value = c.value;
    const auto image = obs_mcp::tools::take_image(value);
    ASSERT_EQ(image.has_value(), c.mime.has_value()) << c.value.dump();
    if (!image) {
      EXPECT_EQ(value, c.value) << "an answer without an image is changed";
      continue;
    }
    EXPECT_EQ(image->mime_type, *c.mime);
    EXPECT_EQ(image->data, c.data);
    EXPECT_EQ(value["imageData"], "(returned as image content)");
  }
}

}  // namespace
