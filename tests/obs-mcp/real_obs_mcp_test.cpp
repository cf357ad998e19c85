// kivo_obs_mcp end to end: the agent-protocol SDK client from npm starts the
// program as an agent client does, and the program drives a real OBS Studio
// (headless, its own Xvfb, a fresh configuration and port per test). A raw
// OBS connection of the test checks what OBS really holds.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "obs/client.hpp"
#include "platform/process.hpp"
#include "support/agent_client.hpp"
#include "support/eventually.hpp"
#include "support/obs_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::AgentClient;
using test_support::result_json;
using test_support::result_text;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string base64_decoded(const std::string& text) {
  std::string bytes(text.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return "";
  bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

std::string permissions(bool outputs, bool remove, bool secrets) {
  return json{{"allowOutputs", outputs}, {"allowRemove", remove}, {"allowSecrets", secrets}}.dump();
}

// A real OBS, a data folder whose obs.json names it, the test's own raw
// connection, and the agent client with kivo_obs_mcp.
struct Rig {
  test_support::ObsServer obs;
  test_support::DataFolder data;
  std::shared_ptr<obs::Client> raw;
  std::optional<AgentClient> agent;

  explicit Rig(const std::string& permission_file = permissions(false, false, false),
               test_support::ObsServerOptions obs_options = {})
      : obs(std::move(obs_options)) {
    if (!obs.running()) return;
    write_obs_settings(obs.password());
    data.write("obs-mcp.json", permission_file);
    obs::ConnectOptions options;
    options.url = obs.url();
    options.password = obs.password();
    if (auto connected = obs::client::connect(options)) raw = *connected;
    agent.emplace(test_support::built_program("kivo_obs_mcp"), data.path());
  }

  void write_obs_settings(const std::string& password) const {
    data.write("obs.json", json{{"enabled", true}, {"url", obs.url()}, {"password", password}}.dump());
  }

  json raw_request(std::string_view type, std::optional<json> request_data = std::nullopt) const {
    auto answer = raw->request(type, std::move(request_data), 10);
    EXPECT_TRUE(answer) << type << ": " << answer.error().display();
    return answer ? *answer : json();
  }

  bool has_scene(const std::string& name) const {
    const json list = raw_request("GetSceneList");
    for (const json& scene : list["scenes"]) {
      if (scene["sceneName"] == name) return true;
    }
    return false;
  }

  std::vector<std::string> log_lines() const { return lines_of(read_file(data.path() / "obs-mcp.log")); }
};

#define KIVO_REQUIRE_RIG(rig)                                               \
  do {                                                                      \
    KIVO_REQUIRE_OBS((rig).obs);                                            \
    ASSERT_TRUE((rig).raw) << "the test's own OBS connection failed";       \
    ASSERT_TRUE((rig).agent->error().empty()) << (rig).agent->error();      \
  } while (false)

// The answer of a call that must succeed: its result.
json ok_result(const test_support::AgentAnswer& answer) {
  EXPECT_TRUE(answer) << answer.error;
  if (!answer) return json::object();
  EXPECT_FALSE(answer.result->value("isError", false)) << result_text(*answer.result);
  return *answer.result;
}

TEST(ObsMcpAgent, ListsNineToolsAnswersFromObsLogsAndEndsWithItsInput) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  const json& hello = rig.agent->hello();
  EXPECT_EQ(hello["server"]["name"], "kivo-obs");
  EXPECT_NE(hello["instructions"].get<std::string>().find("obs_status"), std::string::npos);

  auto listed = rig.agent->list_tools();
  ASSERT_TRUE(listed) << listed.error;
  const json& tools = (*listed.result)["tools"];
  ASSERT_EQ(tools.size(), 9u);
  std::vector<std::string> names;
  for (const json& tool : tools) {
    names.push_back(tool["name"]);
    EXPECT_TRUE(tool.contains("annotations")) << tool["name"];
    EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
  }
  EXPECT_EQ(names, (std::vector<std::string>{"obs_status", "obs_scene", "obs_audio", "obs_screenshot", "obs_request",
                                             "obs_batch", "obs_animate", "obs_events", "obs_api"}));

  // obs_status tells what a raw read of OBS tells.
  const json status = result_json(ok_result(rig.agent->call("obs_status", json::object())));
  const json scenes = rig.raw_request("GetSceneList");
  EXPECT_EQ(status["programScene"], scenes["currentProgramSceneName"]);
  ASSERT_TRUE(status["scenes"].is_array());
  EXPECT_EQ(status["scenes"].size(), scenes["scenes"].size());
  const json video = rig.raw_request("GetVideoSettings");
  EXPECT_EQ(status["video"]["base"], video["baseWidth"].dump() + "x" + video["baseHeight"].dump());
  EXPECT_EQ(status["video"]["fps"], 30);

  const json version = result_json(ok_result(rig.agent->call("obs_request", {{"requestType", "GetVersion"}})));
  const json raw_version = rig.raw_request("GetVersion");
  EXPECT_EQ(version["obsWebSocketVersion"], raw_version["obsWebSocketVersion"]);
  // obs-websocket 5.1's Hello has no OBS version: GetVersion's stands in.
  EXPECT_EQ(status["obs"], raw_version["obsVersion"]);
  EXPECT_EQ(status["availableRequests"], raw_version["availableRequests"].size());

  const auto log = rig.log_lines();
  ASSERT_EQ(log.size(), 2u) << read_file(rig.data.path() / "obs-mcp.log");
  EXPECT_NE(log[0].find(" ok  obs_status "), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(" ok  obs_request GetVersion "), std::string::npos) << log[1];

  // The SDK's close ends the server's stdin: the server ends with it.
  const pid_t server = hello["pid"].get<pid_t>();
  EXPECT_TRUE(rig.agent->close());
  EXPECT_TRUE(test_support::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(server)); }))
      << "kivo_obs_mcp still runs after its input ended";
}

TEST(ObsMcpAgent, RefusesWhatThePermissionsForbidAndFollowsTheirEdits) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  rig.raw_request("CreateScene", json{{"sceneName", "Keep me"}});

  auto refused = rig.agent->call("obs_request", {{"requestType", "RemoveScene"}, {"requestData", {{"sceneName", "Keep me"}}}});
  ASSERT_TRUE(refused) << refused.error;
  EXPECT_TRUE(refused.result->value("isError", false));
  EXPECT_EQ(result_text(*refused.result),
            "RemoveScene is blocked: removing scenes, sources and filters is disabled in kivo-tools (OBS MCP tab, "
            "Permissions).");
  auto recording = rig.agent->call("obs_batch", {{"requests", {{{"requestType", "GetVersion"}}, {{"requestType", "StartRecord"}}}}});
  ASSERT_TRUE(recording) << recording.error;
  EXPECT_EQ(result_text(*recording.result),
            "requests[1]: StartRecord is blocked: output control (stream, recording, replay buffer, virtual camera) "
            "is disabled in kivo-tools (OBS MCP tab, Permissions).");
  auto key = rig.agent->call("obs_request", {{"requestType", "GetStreamServiceSettings"}});
  ASSERT_TRUE(key) << key.error;
  EXPECT_EQ(result_text(*key.result),
            "GetStreamServiceSettings is blocked: access to stream keys and other secrets is disabled in kivo-tools "
            "(OBS MCP tab, Permissions).");
  EXPECT_EQ(rig.raw_request("GetRecordStatus")["outputActive"], false);
  EXPECT_TRUE(rig.has_scene("Keep me")) << "a refused call reached OBS";

  // The user allows removal on the page between two calls: the next call may.
  rig.data.write("obs-mcp.json", permissions(false, true, false));
  ok_result(rig.agent->call("obs_request", {{"requestType", "RemoveScene"}, {"requestData", {{"sceneName", "Keep me"}}}}));
  EXPECT_FALSE(rig.has_scene("Keep me"));

  const auto log = rig.log_lines();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[0].find(" err obs_request RemoveScene "), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("ms: RemoveScene is blocked: "), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(" err obs_batch GetVersion,StartRecord "), std::string::npos) << log[1];
  EXPECT_NE(log[3].find(" ok  obs_request RemoveScene "), std::string::npos) << log[3];
}

TEST(ObsMcpAgent, SecretsAreRedactedUnlessAllowedAndTheMarkerIsNeverWritten) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  const std::string scene = rig.raw_request("GetCurrentProgramScene")["currentProgramSceneName"];
  rig.raw_request("CreateInput", json{{"sceneName", scene},
                                      {"inputName", "Card"},
                                      {"inputKind", "color_source_v3"},
                                      {"inputSettings", {{"key", "s3cr3t-value"}, {"color", 4278190335}}}});
  const json args = {{"requestType", "GetInputSettings"}, {"requestData", {{"inputName", "Card"}}}};
  const json hidden = result_json(ok_result(rig.agent->call("obs_request", args)));
  EXPECT_EQ(hidden["inputSettings"]["key"], "[redacted]");
  EXPECT_EQ(hidden["inputSettings"]["color"], 4278190335);

  auto back = rig.agent->call("obs_request", {{"requestType", "SetInputSettings"},
                                              {"requestData", {{"inputName", "Card"}, {"inputSettings", hidden["inputSettings"]}}}});
  ASSERT_TRUE(back) << back.error;
  EXPECT_EQ(result_text(*back.result),
            "SetInputSettings rejected: requestData contains \"[redacted]\". Omit redacted fields; settings requests "
            "keep existing values for omitted fields.");
  EXPECT_EQ(rig.raw_request("GetInputSettings", json{{"inputName", "Card"}})["inputSettings"]["key"], "s3cr3t-value");

  rig.data.write("obs-mcp.json", permissions(false, false, true));
  const json shown = result_json(ok_result(rig.agent->call("obs_request", args)));
  EXPECT_EQ(shown["inputSettings"]["key"], "s3cr3t-value");
  EXPECT_EQ(read_file(rig.data.path() / "obs-mcp.log").find("s3cr3t"), std::string::npos) << "the log holds a secret";
}

TEST(ObsMcpAgent, ANewPasswordInTheSettingsReconnects) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  rig.write_obs_settings("not-the-password");
  auto refused = rig.agent->call("obs_status", json::object());
  ASSERT_TRUE(refused) << refused.error;
  EXPECT_TRUE(refused.result->value("isError", false));
  const std::string text = result_text(*refused.result);
  EXPECT_NE(text.find("password"), std::string::npos) << text;
  EXPECT_EQ(text.find("not-the-password"), std::string::npos) << "the failure quotes the password";

  rig.write_obs_settings(rig.obs.password());
  ok_result(rig.agent->call("obs_status", json::object()));
}

TEST(ObsMcpAgent, WaitingEventsWakeOnASceneChange) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  rig.raw_request("CreateScene", json{{"sceneName", "Second"}});
  // The first call connects, so the server sees every event from here on.
  const json start = result_json(ok_result(rig.agent->call("obs_events", {{"waitMs", 0}})));
  const std::uint64_t cursor = start["cursor"];
  const auto waiting = rig.agent->start_call(
      "obs_events", {{"after", cursor}, {"types", {"CurrentProgramSceneChanged"}}, {"waitMs", 25000}});
  // The call waits on OBS's events; no answer comes before the change.
  EXPECT_FALSE(rig.agent->wait(waiting, 300ms)) << "obs_events answered before any change";
  rig.raw_request("SetCurrentProgramScene", json{{"sceneName", "Second"}});
  const json events = result_json(ok_result(rig.agent->wait(waiting, 20s)));
  ASSERT_EQ(events["events"].size(), 1u) << events.dump();
  EXPECT_EQ(events["events"][0]["type"], "CurrentProgramSceneChanged");
  EXPECT_EQ(events["events"][0]["data"]["sceneName"], "Second");
  EXPECT_GT(events["events"][0]["seq"].get<std::uint64_t>(), cursor);
  // The cursor passes every event seen, those of other types too.
  EXPECT_GE(events["cursor"].get<std::uint64_t>(), events["events"][0]["seq"].get<std::uint64_t>());
}

TEST(ObsMcpAgent, ScreenshotIsAnImageOfTheProgram) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  const json result = ok_result(rig.agent->call("obs_screenshot", {{"format", "png"}, {"width", 320}}));
  ASSERT_EQ(result["content"].size(), 2u) << result.dump().substr(0, 400);
  const json& image = result["content"][1];
  EXPECT_EQ(image["type"], "image");
  EXPECT_EQ(image["mimeType"], "image/png");
  const std::string png = base64_decoded(image["data"]);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 320u) << "the width asked for";

  // Saving a screenshot needs no permission, but never over an existing file.
  const std::string scene = rig.raw_request("GetCurrentProgramScene")["currentProgramSceneName"];
  const auto notes = rig.data.write("notes.txt", "keep me");
  auto over = rig.agent->call("obs_request", {{"requestType", "SaveSourceScreenshot"},
                                              {"requestData",
                                               {{"sourceName", scene},
                                                {"imageFormat", "png"},
                                                {"imageFilePath", notes.string()}}}});
  ASSERT_TRUE(over) << over.error;
  EXPECT_EQ(result_text(*over.result),
            "SaveSourceScreenshot rejected: imageFilePath names an existing file. Choose a new file name.");
  EXPECT_EQ(read_file(notes), "keep me");
  const auto fresh = rig.data.path() / "shot.png";
  ok_result(rig.agent->call("obs_request", {{"requestType", "SaveSourceScreenshot"},
                                            {"requestData",
                                             {{"sourceName", scene},
                                              {"imageFormat", "png"},
                                              {"imageFilePath", fresh.string()}}}}));
  EXPECT_EQ(read_file(fresh).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(ObsMcpAgent, AnimationMovesAnItemFrameByFrame) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  const std::string scene = rig.raw_request("GetCurrentProgramScene")["currentProgramSceneName"];
  const json created = rig.raw_request("CreateInput", json{{"sceneName", scene},
                                                           {"inputName", "Box"},
                                                           {"inputKind", "color_source_v3"},
                                                           {"inputSettings", {{"width", 64}, {"height", 64}}}});
  const std::int64_t item = created["sceneItemId"];
  const json spec = {
      {"tracks",
       {{{"target", "transform"},
         {"sceneName", scene},
         {"sceneItemId", item},
         {"keyframes", {{{"t", 0}, {"values", {{"positionX", 0}}}}, {{"t", 1000}, {"values", {{"positionX", 100}}}}}}}}},
      {"cues", {{{"t", 1000}, {"requestType", "SetCurrentProgramScene"}, {"requestData", {{"sceneName", scene}}}}}}};
  const json report = result_json(ok_result(rig.agent->call("obs_animate", spec)));
  EXPECT_EQ(report["frames"], 31) << report.dump();
  EXPECT_EQ(report["fps"], 30);
  EXPECT_EQ(report["durationMs"], 1000);
  const json transform =
      rig.raw_request("GetSceneItemTransform", json{{"sceneName", scene}, {"sceneItemId", item}})["sceneItemTransform"];
  EXPECT_DOUBLE_EQ(transform["positionX"].get<double>(), 100.0) << "the last frame lands on the last keyframe";
}

// Sixteen calls may run at once, all on the one OBS connection; a
// seventeenth is turned away at once, and admitted again once one has ended.
TEST(ObsMcpAgent, SixteenCallsRunAtOnceAndASeventeenthIsTurnedAway) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  rig.raw_request("CreateScene", json{{"sceneName", "Second"}});
  const std::uint64_t cursor = result_json(ok_result(rig.agent->call("obs_events", json::object())))["cursor"];
  std::vector<std::uint64_t> waiting;
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(rig.agent->start_call(
        "obs_events", {{"after", cursor}, {"types", {"CurrentProgramSceneChanged"}}, {"waitMs", 25000}}));
  }
  // The sixteen are admitted before the next line is read: the loop reads in order.
  auto turned_away = rig.agent->call("obs_request", {{"requestType", "GetVersion"}});
  ASSERT_TRUE(turned_away) << turned_away.error;
  EXPECT_TRUE(turned_away.result->value("isError", false));
  EXPECT_EQ(result_text(*turned_away.result), "Too many tool calls in progress; retry shortly.");

  rig.raw_request("SetCurrentProgramScene", json{{"sceneName", "Second"}});
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const json events = result_json(ok_result(rig.agent->wait(waiting[i], 30s)));
    ASSERT_EQ(events["events"].size(), 1u) << "call " << i << ": " << events.dump();
    EXPECT_EQ(events["events"][0]["data"]["sceneName"], "Second");
  }
  ok_result(rig.agent->call("obs_request", {{"requestType", "GetVersion"}}));
  EXPECT_EQ(rig.log_lines().size(), 18u) << "every admitted call is logged, the turned-away one is not";
}

// A tone file made by the real FFmpeg, for an audio input that plays in OBS.
std::optional<std::filesystem::path> make_tone(const std::filesystem::path& folder) {
  platform::process::Command command;
  command.program = "ffmpeg";
  const auto path = folder / "tone.wav";
  command.args = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi",
                  "-i",           "sine=frequency=440:duration=4",       path.string()};
  auto child = platform::process::spawn(std::move(command));
  if (!child) return std::nullopt;
  auto ended = child->wait_for(30s);
  if (!ended || !*ended || !(*ended)->success()) return std::nullopt;
  return path;
}

TEST(ObsMcpAgent, SceneShowsNestedScenesAndFiltersAndAudioMeasuresLevels) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  const auto tone = make_tone(rig.data.path());
  ASSERT_TRUE(tone) << "ffmpeg could not make a tone";
  const std::string scene = rig.raw_request("GetCurrentProgramScene")["currentProgramSceneName"];
  rig.raw_request("CreateScene", json{{"sceneName", "Inner"}});
  rig.raw_request("CreateInput", json{{"sceneName", "Inner"}, {"inputName", "Card"}, {"inputKind", "color_source_v3"}});
  rig.raw_request("CreateSceneItem", json{{"sceneName", scene}, {"sourceName", "Inner"}});
  rig.raw_request("CreateInput", json{{"sceneName", scene},
                                      {"inputName", "Tone"},
                                      {"inputKind", "ffmpeg_source"},
                                      {"inputSettings", {{"local_file", tone->string()}, {"looping", true}}}});
  rig.raw_request("CreateSourceFilter", json{{"sourceName", "Tone"},
                                             {"filterName", "Gain"},
                                             {"filterKind", "gain_filter"},
                                             {"filterSettings", {{"db", -3.0}}}});

  const json listed = result_json(ok_result(rig.agent->call("obs_scene", json::object())));
  EXPECT_EQ(listed["scene"], scene);
  ASSERT_EQ(listed["items"].size(), 2u) << listed.dump();
  const json& top = listed["items"][0];  // top to bottom: the newest first
  EXPECT_EQ(top["source"], "Tone");
  EXPECT_EQ(top["kind"], "ffmpeg_source");
  ASSERT_EQ(top["filters"].size(), 1u) << top.dump();
  EXPECT_EQ(top["filters"][0], (json{{"name", "Gain"}, {"kind", "gain_filter"}, {"enabled", true}}));
  EXPECT_EQ(listed["items"][1]["source"], "Inner");
  EXPECT_EQ(listed["items"][1]["kind"], "scene");

  // Levels are measured while the tone plays.
  const json audio = result_json(ok_result(rig.agent->call("obs_audio", {{"meterMs", 1500}})));
  EXPECT_EQ(audio["meterMs"], 1500);
  const json* measured = nullptr;
  for (const json& input : audio["inputs"]) {
    if (input["name"] == "Tone") measured = &input;
  }
  ASSERT_NE(measured, nullptr) << audio.dump();
  EXPECT_EQ((*measured)["volumeMul"], 1);
  ASSERT_TRUE((*measured)["levels"].is_object()) << measured->dump();
  EXPECT_GT((*measured)["levels"]["peakDb"].get<double>(), -40.0) << measured->dump();
  EXPECT_LE((*measured)["levels"]["peakDb"].get<double>(), 0.0) << measured->dump();
  EXPECT_EQ((*measured)["filters"][0]["name"], "Gain");
}

TEST(ObsMcpAgent, AnimationMovesVolumeAndAFilterAndSendsCuesInTimeOrder) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  const std::string scene = rig.raw_request("GetCurrentProgramScene")["currentProgramSceneName"];
  rig.raw_request("CreateScene", json{{"sceneName", "Early"}});
  rig.raw_request("CreateScene", json{{"sceneName", "Late"}});
  rig.raw_request("CreateInput", json{{"sceneName", scene},
                                      {"inputName", "Mic"},
                                      {"inputKind", "ffmpeg_source"},
                                      {"inputSettings", json::object()}});
  rig.raw_request("CreateSourceFilter", json{{"sourceName", "Mic"},
                                             {"filterName", "Gain"},
                                             {"filterKind", "gain_filter"},
                                             {"filterSettings", {{"db", 0.0}}}});
  const std::uint64_t cursor = result_json(ok_result(rig.agent->call("obs_events", json::object())))["cursor"];
  const json spec = {
      {"tracks",
       {{{"target", "volume"},
         {"inputName", "Mic"},
         {"keyframes", {{{"t", 0}, {"values", {{"inputVolumeMul", 1.0}}}}, {{"t", 600}, {"values", {{"inputVolumeMul", 0.25}}}}}}},
        {{"target", "filter"},
         {"sourceName", "Mic"},
         {"filterName", "Gain"},
         {"keyframes", {{{"t", 600}, {"values", {{"db", -12.0}}}}}}}}},
      // Given out of order: they go out by time.
      {"cues",
       {{{"t", 500}, {"requestType", "SetCurrentProgramScene"}, {"requestData", {{"sceneName", "Late"}}}},
        {{"t", 100}, {"requestType", "SetCurrentProgramScene"}, {"requestData", {{"sceneName", "Early"}}}}}}};
  const json report = result_json(ok_result(rig.agent->call("obs_animate", spec)));
  EXPECT_EQ(report["durationMs"], 600) << report.dump();
  EXPECT_EQ(report["frames"], 19) << report.dump();
  EXPECT_NEAR(rig.raw_request("GetInputVolume", json{{"inputName", "Mic"}})["inputVolumeMul"].get<double>(), 0.25, 1e-3);
  EXPECT_NEAR(rig.raw_request("GetSourceFilter", json{{"sourceName", "Mic"}, {"filterName", "Gain"}})["filterSettings"]["db"]
                  .get<double>(),
              -12.0, 1e-6);
  // OBS tells of a scene change once the transition has run: wait for both.
  std::vector<std::string> order;
  test_support::eventually([&] {
    const json events = result_json(ok_result(rig.agent->call(
        "obs_events", {{"after", cursor}, {"types", {"CurrentProgramSceneChanged"}}, {"waitMs", 1000}})));
    order.clear();
    for (const json& event : events["events"]) order.push_back(event["data"]["sceneName"]);
    return order.size() >= 2;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"Early", "Late"}));
}

// Event numbers belong to the server's life, not to one OBS connection.
TEST(ObsMcpAgent, AfterAnObsRestartTheServerReconnectsAndEventNumbersGoOn) {
  Rig rig;
  KIVO_REQUIRE_RIG(rig);
  rig.raw_request("CreateScene", json{{"sceneName", "Before"}});
  const json before = result_json(ok_result(rig.agent->call(
      "obs_events", {{"types", {"SceneCreated"}}, {"waitMs", 0}})));
  const std::uint64_t cursor = before["cursor"];
  rig.raw.reset();
  ASSERT_TRUE(rig.obs.restart()) << rig.obs.error();

  // The first call after the restart may still meet the old connection's end.
  json status;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        auto answer = rig.agent->call("obs_status", json::object());
        if (!answer || answer.result->value("isError", false)) return false;
        status = result_json(*answer.result);
        return true;
      },
      60s))
      << "kivo_obs_mcp never reconnected";
  obs::ConnectOptions options;
  options.url = rig.obs.url();
  options.password = rig.obs.password();
  auto raw = obs::client::connect(options);
  ASSERT_TRUE(raw) << raw.error().display();
  ASSERT_TRUE((*raw)->request("CreateScene", json{{"sceneName", "After"}}, 10));
  const json after = result_json(ok_result(rig.agent->call(
      "obs_events", {{"after", cursor}, {"types", {"SceneCreated"}}, {"waitMs", 10000}})));
  ASSERT_EQ(after["events"].size(), 1u) << after.dump();
  EXPECT_EQ(after["events"][0]["data"]["sceneName"], "After");
  EXPECT_GT(after["events"][0]["seq"].get<std::uint64_t>(), cursor);
}

// obs-websocket cannot make groups: the scene collection brings one.
constexpr const char* kCollectionWithAGroup = R"({"name": "obs-test", "current_scene": "Scene",
 "current_program_scene": "Scene", "scene_order": [{"name": "Scene"}],
 "sources": [
  {"id": "scene", "versioned_id": "scene", "name": "Scene", "enabled": true, "flags": 0, "mixers": 0,
   "muted": false, "volume": 1.0,
   "settings": {"custom_size": false, "id_counter": 1,
                "items": [{"name": "Team", "id": 1, "visible": true, "locked": false, "rot": 0.0,
                           "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5,
                           "bounds_type": 0, "bounds_align": 0, "bounds": {"x": 0.0, "y": 0.0},
                           "group_item_backup": false}]}},
  {"id": "color_source_v3", "versioned_id": "color_source_v3", "name": "Badge", "enabled": true, "flags": 0,
   "mixers": 0, "muted": false, "volume": 1.0, "settings": {"width": 32, "height": 32},
   "filters": [{"id": "color_filter_v2", "versioned_id": "color_filter_v2", "name": "Tint", "enabled": true,
                "settings": {}}]}],
 "groups": [
  {"id": "group", "versioned_id": "group", "name": "Team", "enabled": true, "flags": 0, "mixers": 0,
   "muted": false, "volume": 1.0,
   "settings": {"custom_size": true, "cx": 32, "cy": 32, "id_counter": 1,
                "items": [{"name": "Badge", "id": 1, "visible": true, "locked": false, "rot": 0.0,
                           "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0}, "align": 5,
                           "bounds_type": 0, "bounds_align": 0, "bounds": {"x": 0.0, "y": 0.0},
                           "group_item_backup": false}]}}],
 "transitions": [], "current_transition": "Fade", "transition_duration": 300, "quick_transitions": [],
 "modules": {}})";

TEST(ObsMcpAgent, SceneOpensGroupsWithTheFiltersOfTheirItems) {
  Rig rig(permissions(false, false, false), test_support::ObsServerOptions{.scene_collection = kCollectionWithAGroup});
  KIVO_REQUIRE_RIG(rig);
  const json listed = result_json(ok_result(rig.agent->call("obs_scene", {{"sceneName", "Scene"}})));
  ASSERT_EQ(listed["items"].size(), 1u) << listed.dump();
  const json& group = listed["items"][0];
  EXPECT_EQ(group["source"], "Team");
  EXPECT_EQ(group["kind"], "group");
  ASSERT_EQ(group["items"].size(), 1u) << group.dump();
  EXPECT_EQ(group["items"][0]["source"], "Badge");
  EXPECT_EQ(group["items"][0]["kind"], "color_source_v3");
  ASSERT_EQ(group["items"][0]["filters"].size(), 1u) << group.dump();
  EXPECT_EQ(group["items"][0]["filters"][0]["name"], "Tint");

  const json bare = result_json(ok_result(rig.agent->call("obs_scene", {{"sceneName", "Scene"}, {"filters", false}})));
  EXPECT_FALSE(bare["items"][0]["items"][0].contains("filters")) << bare.dump();
}

}  // namespace
