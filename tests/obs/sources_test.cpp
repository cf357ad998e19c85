// Caption text and browser sources against a scripted OBS that keeps a tiny
// model of inputs and scenes (Debian's OBS has no browser source).
#include "obs/sources.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "support/ws_script.hpp"

namespace obs {
namespace {

using nlohmann::json;
using test_support::WsPeer;
using test_support::WsScriptServer;

struct FakeObs {
  std::mutex mutex;
  json video = {{"baseWidth", 1920}, {"baseHeight", 1080}};
  json program = {{"sceneName", "Live"}};
  std::vector<std::string> kinds = {"text_ft2_source_v2", "text_gdiplus_v2", "image_source"};
  std::map<std::string, json> inputs;                  // name -> {inputKind, inputSettings}
  std::map<std::string, std::set<std::string>> scenes;  // scene -> sources
  std::vector<json> log;                               // every request d
  bool omit_item_id = false;

  json answer(const json& d) {
    std::lock_guard lock(mutex);
    log.push_back(d);
    const std::string type = d["requestType"];
    const json data = d.value("requestData", json::object());
    using test_support::failed_response;
    using test_support::ok_response;
    if (type == "GetInputKindList") return ok_response(d, {{"inputKinds", kinds}});
    if (type == "GetVideoSettings") return ok_response(d, video);
    if (type == "GetCurrentProgramScene") return ok_response(d, program);
    if (type == "GetInputSettings") {
      auto it = inputs.find(data["inputName"]);
      if (it == inputs.end()) return failed_response(d, 600, "No source was found by the name of `x`.");
      return ok_response(d, it->second);
    }
    if (type == "CreateInput") {
      const std::string name = data["inputName"];
      if (inputs.contains(name)) return failed_response(d, 601, "A source already exists by that input name.");
      inputs[name] = {{"inputKind", data["inputKind"]}, {"inputSettings", data["inputSettings"]}};
      scenes[data["sceneName"]].insert(name);
      if (omit_item_id) return ok_response(d);
      return ok_response(d, {{"sceneItemId", 7}});
    }
    if (type == "GetSceneItemId") {
      if (!scenes[data["sceneName"]].contains(data["sourceName"])) return failed_response(d, 600);
      return ok_response(d, {{"sceneItemId", 3}});
    }
    if (type == "CreateSceneItem") {
      scenes[data["sceneName"]].insert(data["sourceName"]);
      return ok_response(d, {{"sceneItemId", 4}});
    }
    if (type == "SetSceneItemTransform") return ok_response(d);
    return failed_response(d, 204);
  }

  json last(const std::string& type) {
    std::lock_guard lock(mutex);
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if ((*it)["requestType"] == type) return (*it)["requestData"];
    }
    return nullptr;
  }
};

class Sources : public ::testing::Test {
 protected:
  Sources()
      : server_([this](WsPeer& peer) {
          peer.handshake();
          peer.serve([this](const json& d) { return fake.answer(d); });
        }) {
    ConnectOptions options;
    options.url = server_.url();
    session = client::connect(options).value();
  }
  FakeObs fake;
  WsScriptServer server_;
  std::shared_ptr<Client> session;
};

TEST(TextLayout, SizesFollowTheCanvas) {
  auto l = text::layout_for(1920, 1080, 10);
  EXPECT_EQ(l.font_size, 60);
  EXPECT_EQ(l.wrap_width, 1536);
  EXPECT_EQ(l.box_height, 180);
  EXPECT_EQ(l.outline_size, 5);
  EXPECT_EQ(l.position_x, 960);
  EXPECT_EQ(l.position_y, 972);
  l = text::layout_for(1280, 720, 0);
  EXPECT_EQ(l.font_size, 40);
  EXPECT_EQ(l.outline_size, 3);
  EXPECT_EQ(l.wrap_width, 1024);
  l = text::layout_for(320, 240, 0);
  EXPECT_EQ(l.font_size, 16);
  EXPECT_EQ(l.outline_size, 2);
  EXPECT_EQ(text::layout_for(1920, 1080, -5).position_y, 1080);
  EXPECT_EQ(text::layout_for(1920, 1080, 150).position_y, 108);
}

TEST_F(Sources, TextSourcePrefersGdiPlusAndNumbersTakenNames) {
  fake.inputs["Captions"] = {{"inputKind", "image_source"}};
  fake.inputs["Captions 2"] = {{"inputKind", "image_source"}};
  auto added = text::add_text_source(session, "Captions", 10);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->name, "Captions 3");
  EXPECT_EQ(added->sentence, "Added text source \"Captions 3\" to scene \"Live\".");
  const json created = fake.last("CreateInput");
  EXPECT_EQ(created["inputKind"], "text_gdiplus_v2");
  EXPECT_EQ(created["sceneItemEnabled"], true);
  const json& s = created["inputSettings"];
  EXPECT_EQ(s["font"], (json{{"face", "Arial"}, {"size", 60.0}, {"style", "Bold"}, {"flags", 1}}));
  EXPECT_EQ(s["outline_color"], 4278190080ULL);
  EXPECT_EQ(s["extents_cx"], 1536.0);
  EXPECT_EQ(s["extents_cy"], 180.0);
  EXPECT_EQ(s["outline_size"], 5.0);
  EXPECT_EQ(s["valign"], "bottom");
  EXPECT_EQ(fake.last("GetInputKindList"), (json{{"unversioned", false}}));
  EXPECT_EQ(fake.last("SetSceneItemTransform"),
            (json{{"sceneName", "Live"},
                  {"sceneItemId", 7},
                  {"sceneItemTransform", {{"positionX", 960.0}, {"positionY", 972.0}, {"alignment", 8}}}}));
}

TEST_F(Sources, TextSourceWithFreeTypeAndOddAnswers) {
  fake.kinds = {"text_ft2_source"};
  fake.video = {{"baseHeight", 720}};  // no width: 1920
  fake.program = {{"currentProgramSceneName", "Old"}};
  auto added = text::add_text_source(session, "Cap", 0);
  ASSERT_TRUE(added) << added.error();
  const json created = fake.last("CreateInput");
  EXPECT_EQ(created["inputKind"], "text_ft2_source");
  EXPECT_EQ(created["sceneName"], "Old");
  EXPECT_EQ(created["inputSettings"],
            (json{{"text", ""},
                  {"font", {{"face", "Sans Serif"}, {"size", 40.0}, {"flags", 1}}},
                  {"outline", true},
                  {"word_wrap", true},
                  {"custom_width", 1536.0}}));

  fake.kinds = {"image_source", "browser_source"};
  EXPECT_EQ(text::add_text_source(session, "Cap", 0).error(), "This OBS has no text source type");
  fake.kinds = {"text_ft2_source_v2"};
  fake.program = {{"sceneName", 5}};
  EXPECT_EQ(text::add_text_source(session, "Cap", 0).error(), "OBS did not report its program scene");
  fake.program = {{"sceneName", "Live"}};
  fake.omit_item_id = true;
  EXPECT_EQ(text::add_text_source(session, "New", 0).error(), "OBS did not return the new item");
  fake.omit_item_id = false;
  for (int i = 1; i <= 20; ++i) fake.inputs[i == 1 ? "Full" : "Full " + std::to_string(i)] = json::object();
  EXPECT_EQ(text::add_text_source(session, "Full", 0).error(),
            "Sources named \"Full\" through \"Full 20\" already exist in OBS. Rename one and try again.");
}

TEST_F(Sources, BrowserSourceCreatedThenFoundThenAddedToAnotherScene) {
  const std::string url = "http://127.0.0.1:4490/overlay/a";
  auto first = browser::ensure_browser_source(session, "Overlay", url, nullptr);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "Added browser source \"Overlay\" (1920x1080) to scene \"Live\".");
  EXPECT_EQ(fake.last("CreateInput")["inputSettings"], (json{{"url", url}, {"width", 1920}, {"height", 1080}}));
  auto again = browser::ensure_browser_source(session, "Overlay", url, nullptr);
  EXPECT_EQ(again.value(), "\"Overlay\" is already in scene \"Live\".");
  fake.program = {{"sceneName", "Other"}};
  auto moved = browser::ensure_browser_source(session, "Overlay", url, nullptr);
  EXPECT_EQ(moved.value(), "Added the existing source \"Overlay\" to scene \"Other\".");
  EXPECT_EQ(fake.inputs.size(), 1u);
}

TEST_F(Sources, BrowserSourceLeavesOtherInputsAlone) {
  const std::string url = "http://127.0.0.1:4490/reel";
  fake.inputs["Reel"] = {{"inputKind", "image_source"}, {"inputSettings", {{"file", "/x.png"}}}};
  fake.inputs["Reel 2"] = {{"inputKind", "browser_source"}, {"inputSettings", {{"url", "http://other"}}}};
  fake.video = {{"baseWidth", 1280.0}};  // a float and a missing height count as missing
  auto added = browser::ensure_browser_source(session, "Reel", url,
                                              json{{"reroute_audio", true}, {"width", 5}, {"restart_when_active", false}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, "Added browser source \"Reel 3\" (1920x1080) to scene \"Live\".");
  EXPECT_EQ(fake.inputs["Reel 3"]["inputSettings"],
            (json{{"url", url}, {"width", 1920}, {"height", 1080}, {"reroute_audio", true}, {"restart_when_active", false}}));
  EXPECT_EQ(fake.inputs["Reel 2"]["inputSettings"]["url"], "http://other");

  for (int i = 1; i <= 20; ++i) {
    fake.inputs[i == 1 ? "Busy" : "Busy " + std::to_string(i)] = {{"inputKind", "image_source"}};
  }
  EXPECT_EQ(browser::ensure_browser_source(session, "Busy", url, nullptr).error(),
            "Sources named \"Busy\" through \"Busy 20\" already exist in OBS. Rename the source and try again.");
  fake.program = json::object();
  EXPECT_EQ(browser::ensure_browser_source(session, "X", url, nullptr).error(), "OBS did not report its program scene");
}

}  // namespace
}  // namespace obs
