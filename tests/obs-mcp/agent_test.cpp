#include "obs-mcp/agent.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "core/mcp_tool.hpp"
#include "motion/animation_schema.hpp"

namespace obs::agent {
namespace {

TEST(AgentCatalog, ListedInOrderWithTheirHints) {
  const Json list = core::mcp::tools_list(TOOLS);
  const Json& tools = list["tools"];
  ASSERT_EQ(tools.size(), 9u);
  const char* names[] = {"obs_status", "obs_scene",   "obs_audio",  "obs_screenshot", "obs_request",
                         "obs_batch",  "obs_animate", "obs_events", "obs_api"};
  for (std::size_t i = 0; i < 9; ++i) {
    const Json& t = tools[i];
    EXPECT_EQ(t["name"], names[i]);
    EXPECT_EQ(t["annotations"]["title"], t["title"]);
    const bool writes = t["name"] == "obs_request" || t["name"] == "obs_batch" || t["name"] == "obs_animate";
    EXPECT_EQ(t["annotations"]["readOnlyHint"], !writes) << names[i];
    EXPECT_EQ(t["annotations"]["destructiveHint"], writes) << names[i];
    EXPECT_EQ(t["annotations"]["openWorldHint"], t["name"] == "obs_api") << names[i];
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    EXPECT_EQ(t["inputSchema"]["additionalProperties"], false) << names[i];
    EXPECT_FALSE(t["inputSchema"].dump().find("\"title\"") != std::string::npos) << names[i];
    EXPECT_FALSE(t["inputSchema"].dump().find("\"pattern\"") != std::string::npos) << names[i];
  }
  EXPECT_EQ(tools[6]["description"].get<std::string>().size(), 1184u);
  EXPECT_EQ(std::count(TOOLS[6].description.begin(), TOOLS[6].description.end(), '\n'), 9);
  EXPECT_EQ(tools[8]["title"], "obs-websocket reference");
}

TEST(AgentCatalog, SchemaDetails) {
  EXPECT_EQ(empty_schema().dump(), R"({"additionalProperties":false,"properties":{},"type":"object"})");
  const Json shot = screenshot_schema();
  EXPECT_EQ(shot["properties"]["quality"]["minimum"], -1);
  EXPECT_TRUE(shot["properties"]["quality"]["minimum"].is_number_integer());
  EXPECT_EQ(shot["properties"]["width"]["default"], 1280);
  EXPECT_EQ(shot["properties"]["height"]["default"], 1280);
  EXPECT_EQ(shot["properties"]["format"]["enum"], (Json{"jpg", "png"}));
  const Json batch = batch_schema();
  EXPECT_EQ(batch["properties"]["requests"]["minItems"], 1);
  EXPECT_EQ(batch["properties"]["requests"]["maxItems"], 1000);
  EXPECT_EQ(batch["required"], Json{"requests"});
  EXPECT_EQ(batch["properties"]["requests"]["items"]["required"], Json{"requestType"});
  EXPECT_FALSE(batch["properties"]["requests"]["items"].contains("additionalProperties"));
  EXPECT_EQ(request_schema()["required"], Json{"requestType"});
  EXPECT_EQ(events_schema()["properties"]["limit"], (Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 200}, {"default", 50}}));
  EXPECT_EQ(scene_schema()["properties"]["filters"]["default"], true);
  const Json animate = motion::animation_schema();
  EXPECT_EQ(animate["additionalProperties"], false);
  const Json& keyframes = animate["properties"]["tracks"]["items"]["properties"]["keyframes"];
  EXPECT_EQ(keyframes["minItems"], 1);
  EXPECT_EQ(keyframes["items"]["properties"]["t"]["maximum"], 60000.0);
  EXPECT_EQ(keyframes["items"]["properties"]["easing"]["default"], "linear");

  // Every build is a fresh value.
  Json first = audio_schema();
  first["properties"]["meterMs"]["maximum"] = 1;
  EXPECT_EQ(audio_schema()["properties"]["meterMs"]["maximum"], 10000);
}

}  // namespace
}  // namespace obs::agent
