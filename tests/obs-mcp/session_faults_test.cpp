// The agent server against OBS peers that misbehave, played by a scripted
// WebSocket server on loopback: a hung OBS, an obs-websocket 5.1 Hello
// without the OBS version, short or odd answers. Real OBS never does these.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "obs-mcp/tools.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_script.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using test_support::WsPeer;

// Hello as obs-websocket 5.1 sends it (no OBS version), Identify, Identified;
// then `answer` for every request until the client goes.
void serve_as_5_1(WsPeer& peer, const std::function<Json(const Json& d)>& answer) {
  peer.read_request();
  peer.accept();
  peer.send_json({{"op", 0}, {"d", {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}}}});
  if (!peer.read_json()) return;
  peer.send_json({{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
  peer.serve(answer);
}

Json version_data(Json formats = Json::array({"png", "jpg"})) {
  return {{"obsVersion", "29.1.3"},
          {"obsWebSocketVersion", "5.1.0"},
          {"rpcVersion", 1},
          {"platformDescription", "Test Linux"},
          {"supportedImageFormats", std::move(formats)}};  // no availableRequests
}

// A batch answer with `count` entries that succeed with empty data.
Json batch_answer(const Json& d, std::size_t count) {
  Json results = Json::array();
  for (std::size_t i = 0; i < count && i < d["requests"].size(); ++i) {
    results.push_back(test_support::ok_response(d["requests"][i], Json::object()));
  }
  return {{"results", results}};
}

struct Agent {
  test_support::DataFolder data;
  test_support::ScopedEnv url{"KIVO_OBS_URL", std::nullopt};
  test_support::ScopedEnv password{"KIVO_OBS_PASSWORD", std::nullopt};
  obs_mcp::session::Session session{data.path() / "obs-mcp.json", obs_mcp::docs::Source{.base = "https://127.0.0.1:9"}};

  explicit Agent(const std::string& obs_url) { data.write("obs.json", Json{{"url", obs_url}, {"password", ""}}.dump()); }

  core::mcp::ToolOutput call(std::string_view name, Json arguments = Json::object()) {
    auto out = obs_mcp::tools::call_tool(session, name, std::move(arguments));
    return out.value_or(core::mcp::ToolOutput::error("no output"));
  }
};

// A hung OBS takes a new connection's GetVersion the connect time-out, not
// the 30 s of a request, and the permission reads of other calls wait no longer.
TEST(AgentAgainstBrokenObs, AnObsThatNeverAnswersAfterIdentifyFailsWithinTheConnectTimeOut) {
  test_support::WsScriptServer obs([](WsPeer& peer) { serve_as_5_1(peer, [](const Json&) { return Json(); }); });
  Agent agent(obs.url());
  const auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&] { return agent.call("obs_status"); });
  // A call that only needs the permissions, queued behind the connection attempt.
  ASSERT_TRUE(test_support::eventually([&] { return obs.connections() >= 1; })) << "obs_status never connected";
  const auto refused = agent.call("obs_request", {{"requestType", "StartStream"}});
  const auto refused_after = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready) << "obs_status never ended";
  const auto status = waiting.get();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(status.is_error);
  EXPECT_EQ(status.text(), "timed out waiting for OBS");
  EXPECT_LT(elapsed, 15s) << "GetVersion waited past the connect time-out";
  EXPECT_GE(elapsed, 4s);
  EXPECT_TRUE(refused.is_error);
  EXPECT_NE(refused.text().find("StartStream is blocked"), std::string::npos) << refused.text();
  EXPECT_LT(refused_after, 15s);
}

TEST(AgentAgainstBrokenObs, AVersionlessHelloAndSparseAnswersStillGiveAStatus) {
  test_support::WsScriptServer obs([](WsPeer& peer) {
    serve_as_5_1(peer, [](const Json& d) -> Json {
      if (d.contains("requests")) return batch_answer(d, d["requests"].size());
      if (d["requestType"] == "GetVersion") return test_support::ok_response(d, version_data());
      return test_support::ok_response(d, Json::object());
    });
  });
  Agent agent(obs.url());
  const auto out = agent.call("obs_status");
  ASSERT_FALSE(out.is_error) << out.text();
  const Json status = Json::parse(out.text());
  EXPECT_EQ(status["obs"], "29.1.3") << "GetVersion's version stands in for the Hello's";
  EXPECT_EQ(status["obsWebSocket"], "5.1.0");
  EXPECT_EQ(status["availableRequests"], 0);
  EXPECT_EQ(status["video"]["fps"], nullptr) << "no frame rate is no number";
  EXPECT_EQ(status["scenes"], Json::array());
}

TEST(AgentAgainstBrokenObs, ShortBatchesUnknownFramesAndMissingFormatsAreFailuresThatSaySo) {
  struct Case {
    const char* name;
    Json video;            // GetVideoSettings' data
    std::size_t entries;   // of the status batch
    Json formats;
    const char* tool;
    Json arguments;
    std::string expected;  // the failure, or "fps=<value>" for the status frame rate
  };
  const Case cases[] = {
      {"eight entries", Json::object(), 8, Json::array({"png"}), "obs_status", Json::object(),
       "OBS returned an incomplete batch"},
      {"NTSC rate", {{"fpsNumerator", 30000}, {"fpsDenominator", 1001}}, 9, Json::array({"png"}), "obs_status",
       Json::object(), "fps=29.97"},
      {"zero denominator", {{"fpsNumerator", 30}, {"fpsDenominator", 0}}, 9, Json::array({"png"}), "obs_status",
       Json::object(), "fps=null"},
      {"no png", Json::object(), 9, Json::array({"jpg", "bmp"}), "obs_screenshot",
       {{"sourceName", "Scene"}, {"format", "png"}}, "OBS cannot encode png; it supports jpg, bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WsScriptServer obs([&](WsPeer& peer) {
      serve_as_5_1(peer, [&](const Json& d) -> Json {
        if (d.contains("requests")) {
          Json answer = batch_answer(d, c.entries);
          if (!answer["results"].empty()) answer["results"][0]["responseData"] = c.video;
          return answer;
        }
        if (d["requestType"] == "GetVersion") return test_support::ok_response(d, version_data(c.formats));
        return test_support::ok_response(d, Json::object());
      });
    });
    Agent agent(obs.url());
    const auto out = agent.call(c.tool, c.arguments);
    if (c.expected.starts_with("fps=")) {
      ASSERT_FALSE(out.is_error) << out.text();
      EXPECT_EQ("fps=" + Json::parse(out.text())["video"]["fps"].dump(), c.expected);
    } else {
      EXPECT_TRUE(out.is_error);
      EXPECT_EQ(out.text(), c.expected);
    }
  }
}

// OBS refuses a request in the middle of an animation (studio mode switched
// off under it): the batch halts there and the failure names the place.
TEST(AgentAgainstBrokenObs, ARefusalMidAnimationStopsItAndSaysWhere) {
  std::atomic<std::size_t> sent{0};
  test_support::WsScriptServer obs([&](WsPeer& peer) {
    serve_as_5_1(peer, [&](const Json& d) -> Json {
      if (d.contains("requests")) {
        sent = d["requests"].size();
        Json results = Json::array();
        for (std::size_t i = 0; i < 3; ++i) results.push_back(test_support::ok_response(d["requests"][i]));
        results.push_back(test_support::failed_response(d["requests"][3], 506, "Studio mode is not active."));
        return {{"results", results}};
      }
      if (d["requestType"] == "GetVersion") return test_support::ok_response(d, version_data());
      if (d["requestType"] == "GetVideoSettings") {
        return test_support::ok_response(d, {{"fpsNumerator", 30}, {"fpsDenominator", 1}});
      }
      return test_support::ok_response(d, Json::object());
    });
  });
  Agent agent(obs.url());
  const Json spec = {{"tracks",
                      {{{"target", "tbar"},
                        {"keyframes", {{{"t", 0}, {"values", {{"position", 0}}}}, {{"t", 500}, {"values", {{"position", 1}}}}}}}}}};
  const auto out = agent.call("obs_animate", spec);
  EXPECT_TRUE(out.is_error);
  EXPECT_TRUE(out.text().starts_with("animation stopped at request 3 of " + std::to_string(sent.load()) + ": "))
      << out.text();
  EXPECT_NE(out.text().find("Studio mode is not active."), std::string::npos) << out.text();
  EXPECT_GT(sent.load(), 4u);
}

// Volume meters are asked of OBS only while a measurement runs; malformed
// meter events or entries are skipped as the level rules say.
TEST(AgentAgainstBrokenObs, LevelsComeFromWellFormedMeterEntriesOnlyWhileMeasuring) {
  std::mutex mutex;
  std::vector<std::uint64_t> subscriptions;
  test_support::WsScriptServer obs([&](WsPeer& peer) {
    serve_as_5_1(peer, [&](const Json& d) -> Json {
      if (d.contains("eventSubscriptions")) {
        {
          std::lock_guard lock(mutex);
          subscriptions.push_back(d["eventSubscriptions"]);
        }
        if ((d["eventSubscriptions"].get<std::uint64_t>() & 0x10000) == 0) return Json();
        auto meters = [&](Json data) {
          peer.send_json({{"op", 5}, {"d", {{"eventType", "InputVolumeMeters"}, {"eventIntent", 65536}, {"eventData", data}}}});
        };
        meters({{"inputs", {{{"inputName", "Mic"}, {"inputLevelsMul", {{0.5, 0.8, 0.9}, {0.25, 0.4, 0.5}}}}}}});
        meters({{"inputs",
                 {{{"inputName", "Mic"}, {"inputLevelsMul", {{0.1}}}},
                  {{"inputName", 5}, {"inputLevelsMul", {{1, 1, 1}}}},
                  "junk",
                  {{"inputName", "Quiet"}}}}});
        meters({{"inputs", Json::object()}});
        meters("not an object");
        return Json();  // Reidentify has no answer
      }
      if (d.contains("requests")) {
        Json results = Json::array();
        for (const Json& request : d["requests"]) {
          results.push_back(request["requestType"] == "GetInputVolume"
                                ? test_support::ok_response(request, {{"inputVolumeMul", 1}, {"inputVolumeDb", 0}})
                                : test_support::ok_response(request, Json::object()));
        }
        return {{"results", results}};
      }
      if (d["requestType"] == "GetVersion") return test_support::ok_response(d, version_data());
      if (d["requestType"] == "GetInputList") {
        return test_support::ok_response(
            d, {{"inputs", {{{"inputName", "Mic"}, {"inputKind", "k"}}, {{"inputName", "Quiet"}, {"inputKind", "k"}},
                            {{"inputName", "Silent"}, {"inputKind", "k"}}}}});
      }
      return test_support::ok_response(d, Json::object());
    });
  });
  Agent agent(obs.url());
  const auto out = agent.call("obs_audio", {{"meterMs", 1500}});  // the events come as it starts
  ASSERT_FALSE(out.is_error) << out.text();
  const Json audio = Json::parse(out.text());
  ASSERT_EQ(audio["inputs"].size(), 3u) << audio.dump();
  EXPECT_EQ(audio["inputs"][0]["levels"], (Json{{"peakDb", -1.9}, {"inputPeakDb", -0.9}, {"avgDb", -10.5}}));
  EXPECT_EQ(audio["inputs"][1]["levels"], (Json{{"peakDb", -100}, {"inputPeakDb", -100}, {"avgDb", -100}}))
      << "an entry without levels is one silent sample";
  EXPECT_EQ(audio["inputs"][2]["levels"], nullptr) << "no sample, no levels";
  EXPECT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(mutex);
    return subscriptions.size() == 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(subscriptions, (std::vector<std::uint64_t>{0x10FFF, 0xFFF}));
}

}  // namespace
