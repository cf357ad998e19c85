// The setup checks and the support report's OBS line against a real OBS
// Studio, and against a scripted peer for the answers a real one does not give.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/setup_checks.hpp"
#include "app/support_report.hpp"
#include "support/obs_server.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_script.hpp"

namespace {

using nlohmann::json;
using test_support::DataFolder;
using test_support::ObsServer;

void point_at(const DataFolder& data, const std::string& url, const std::string& password) {
  data.write("obs.json", json{{"enabled", true}, {"url", url}, {"password", password}}.dump());
}

core::Result<std::vector<std::string>> run_check(const DataFolder& data, app::setup::SetupTask task) {
  test_support::TempDir temp;
  auto job = core::blocking::JobState::create();
  core::blocking::CancelToken cancel;
  return app::setup::check_tools(task, {{app::setup::task_tool(task), "", true, true}}, true,
                                 {data.path(), temp.path(), 1}, *job, cancel);
}

TEST(ObsChecks, RealObsIsReadyButLacksTheShaderFilter) {
  ObsServer server;
  KIVO_REQUIRE_OBS(server);
  DataFolder data;
  point_at(data, server.url(), server.password());

  auto lines = run_check(data, app::setup::task_effects);
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_GE(lines->size(), 3u);
  EXPECT_EQ((*lines)[0], "Ready: Effects module is installed");
  EXPECT_EQ((*lines)[1], "Ready: OBS 29.0.2");
  EXPECT_EQ((*lines)[2], "Needs setup: OBS ShaderFilter is missing. Install a compatible release and restart OBS.");

  // The support report's OBS line, then the same once OBS has stopped.
  EXPECT_EQ(app::report::obs_line(data.path(), true), "connected on this computer: OBS 29.0.2, obs-websocket 5.1.0");
  server.stop();
  const auto asked = std::chrono::steady_clock::now();
  const std::string gone = app::report::obs_line(data.path(), true);
  EXPECT_TRUE(gone.starts_with("not reached on this computer: ")) << gone;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(4));
  EXPECT_EQ(app::report::obs_line(data.path(), false), "turned off in kivo-tools (No OBS mode)");
}

TEST(ObsChecks, AWrongPasswordNeedsSetup) {
  ObsServer server;
  KIVO_REQUIRE_OBS(server);
  DataFolder data;
  point_at(data, server.url(), "not-the-password");
  auto lines = run_check(data, app::setup::task_deck);
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_GE(lines->size(), 2u);
  EXPECT_EQ((*lines)[1],
            "Needs setup: OBS rejected the WebSocket password. Set it in kivo-tools (Settings tab) or KIVO_OBS_PASSWORD; "
            "OBS shows it under Tools > WebSocket Server Settings > Show Connect Info. Check the OBS connection in "
            "Settings, then run checks again");
}

TEST(ObsChecks, FilterKindAnswers) {
  struct Case {
    json answer;  // null: a failed request; a number: that status code
    app::setup::SetupTask task;
    std::string line;  // empty: the run ends with OBS's error
  };
  const Case cases[] = {
      {json{{"sourceFilterKinds", {"color_filter", "source_record_filter"}}}, app::setup::task_record,
       "Ready: Source Record filter is available"},
      {json{{"sourceFilterKinds", {"color_filter"}}}, app::setup::task_record,
       "Needs setup: Source Record filter is missing. Install a compatible release and restart OBS."},
      {json{{"sourceFilterKinds", {"shader_filter"}}}, app::setup::task_effects, "Ready: OBS ShaderFilter is available"},
      {nullptr, app::setup::task_effects, ""},
      // An OBS whose WebSocket server has no such request cannot offer the filter either.
      {204, app::setup::task_effects,
       "Needs setup: OBS ShaderFilter is missing. Install a compatible release and restart OBS."},
  };
  for (const Case& c : cases) {
    test_support::WsScriptServer peer([&](test_support::WsPeer& ws) {
      if (!ws.handshake()) return;
      ws.serve([&](const json& d) -> json {
        if (d.value("requestType", "") != "GetSourceFilterKindList") return test_support::ok_response(d);
        if (c.answer.is_null()) return test_support::failed_response(d, 500, "Filter kinds are unavailable");
        if (c.answer.is_number()) return test_support::failed_response(d, c.answer.get<int>(), "Unknown request");
        return test_support::ok_response(d, c.answer);
      });
    });
    DataFolder data;
    point_at(data, peer.url(), "");
    auto lines = run_check(data, c.task);
    if (c.line.empty()) {
      ASSERT_FALSE(lines);
      EXPECT_NE(lines.error().find("Filter kinds are unavailable"), std::string::npos) << lines.error();
      continue;
    }
    ASSERT_TRUE(lines) << lines.error();
    ASSERT_GE(lines->size(), 3u);
    EXPECT_EQ((*lines)[1], "Ready: OBS 30.0.0");
    EXPECT_EQ((*lines)[2], c.line);
  }
}

}  // namespace
