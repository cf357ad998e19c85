// The OBS client against a real OBS Studio (headless, its own Xvfb, a fresh
// configuration and a free port per test).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "obs/client.hpp"
#include "obs/live.hpp"
#include "obs/shared.hpp"
#include "obs/sources.hpp"
#include "support/eventually.hpp"
#include "support/obs_server.hpp"

namespace obs {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::eventually;
using test_support::ObsServer;

ConnectOptions options_for(const ObsServer& server, std::optional<std::string> password = std::nullopt,
                           std::uint32_t mask = 0) {
  ConnectOptions options;
  options.url = server.url();
  options.password = password.value_or(server.password());
  options.event_subscriptions = mask;
  return options;
}

TEST(RealObs, ConnectsOnlyWithTheRightPassword) {
  ObsServer server;
  KIVO_REQUIRE_OBS(server);
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ((*session)->rpc_version, 1u);
  auto version = (*session)->request("GetVersion", std::nullopt, 5);
  ASSERT_TRUE(version) << version.error().display();
  EXPECT_EQ((*version)["rpcVersion"], 1);
  EXPECT_EQ((*version)["obsWebSocketVersion"], (*session)->obs_websocket_version);
  // obs-websocket 5.1 leaves the OBS version out of Hello; later ones send it.
  if (!(*session)->obs_studio_version.empty()) {
    EXPECT_EQ((*version)["obsVersion"], (*session)->obs_studio_version);
  }

  auto wrong = client::connect(options_for(server, "not-the-password"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), Error::auth("OBS rejected the WebSocket password"));
  auto none = client::connect(options_for(server, ""));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), Error::auth("OBS requires a WebSocket password"));

  // The good session is still there after the refused ones.
  EXPECT_TRUE((*session)->request("GetSceneList", std::nullopt, 5));
}

TEST(RealObs, WithoutAuthenticationThePasswordIsNotUsed) {
  ObsServer server(test_support::ObsServerOptions{.auth = false});
  KIVO_REQUIRE_OBS(server);
  auto session = client::connect(options_for(server, "anything"));
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_TRUE((*session)->request("GetVersion", std::nullopt, 5));
}

TEST(RealObs, RequestsBatchesAndFailures) {
  ObsServer server;
  KIVO_REQUIRE_OBS(server);
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session) << session.error().display();
  const auto& c = *session;

  auto scenes = c->request("GetSceneList", std::nullopt, 5);
  ASSERT_TRUE(scenes);
  EXPECT_EQ((*scenes)["currentProgramSceneName"], "Scene");

  auto missing = c->request("GetInputSettings", json{{"inputName", "No such input"}}, 5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::Request);
  EXPECT_EQ(missing.error().code(), 600);
  ASSERT_TRUE(missing.error().comment());
  EXPECT_EQ(missing.error().display().rfind("GetInputSettings failed (600 ResourceNotFound): ", 0), 0u)
      << missing.error().display();

  auto unknown = c->request("NoSuchRequest", std::nullopt, 5);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), 204);

  const auto start = std::chrono::steady_clock::now();
  auto batch = c->request_batch({{"GetVersion", std::nullopt},
                                 {"Sleep", json{{"sleepMillis", 300}}},
                                 {"GetInputSettings", json{{"inputName", "No such input"}}},
                                 {"GetSceneList", std::nullopt}},
                                0, false, 5s);
  ASSERT_TRUE(batch) << batch.error().display();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_EQ(batch->size(), 4u);
  EXPECT_EQ((*batch)[0].request_type, "GetVersion");
  EXPECT_TRUE((*batch)[1].result);
  EXPECT_FALSE((*batch)[2].result);
  EXPECT_EQ((*batch)[2].code, 600);
  EXPECT_TRUE((*batch)[3].result);

  auto halted = c->request_batch({{"GetInputSettings", json{{"inputName", "No such input"}}}, {"GetVersion", std::nullopt}},
                                 0, true, 5s);
  ASSERT_TRUE(halted);
  EXPECT_EQ(halted->size(), 1u);

  // A batch whose Sleep outlasts its time-out ends with Timeout; the session lives on.
  auto slow = c->request_batch({{"Sleep", json{{"sleepMillis", 1500}}}}, 0, false, 200ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), Error::timeout());
  EXPECT_TRUE(c->alive());
  EXPECT_TRUE(c->request("GetVersion", std::nullopt, 5));

  // Many threads at once on one session each get their own answer.
  std::vector<std::future<bool>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [&, i] {
      for (int k = 0; k < 20; ++k) {
        auto r = c->request("GetInputSettings", json{{"inputName", "missing " + std::to_string(i)}}, 5);
        if (r || r.error().code() != 600) return false;
      }
      return true;
    }));
  }
  for (auto& caller : callers) EXPECT_TRUE(caller.get());
}

TEST(RealObs, EventsFollowTheSubscriptionMask) {
  ObsServer server;
  KIVO_REQUIRE_OBS(server);
  std::mutex mutex;
  std::vector<Event> scene_events, output_events;
  auto collect = [&](std::vector<Event>& into) {
    return std::make_shared<const std::function<void(Event)>>([&mutex, &into](Event e) {
      std::lock_guard lock(mutex);
      into.push_back(std::move(e));
    });
  };
  auto scenes = client::connect(options_for(server, std::nullopt, 4), collect(scene_events));
  auto outputs = client::connect(options_for(server, std::nullopt, 64), collect(output_events));
  ASSERT_TRUE(scenes && outputs);
  const auto& c = *scenes;
  ASSERT_TRUE(c->request("CreateScene", json{{"sceneName", "Second"}}, 5));
  ASSERT_TRUE(c->request("SetCurrentProgramScene", json{{"sceneName", "Second"}}, 5));
  auto seen = [&](const std::vector<Event>& events, const std::string& type, auto check) {
    std::lock_guard lock(mutex);
    for (const Event& e : events) {
      if (e.event_type == type && check(e)) return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually([&] {
    return seen(scene_events, "CurrentProgramSceneChanged", [](const Event& e) {
      return e.event_data.value("sceneName", "") == "Second" && e.event_intent == 4;
    });
  }));

  ASSERT_TRUE(c->request("StartRecord", std::nullopt, 5));
  EXPECT_TRUE(eventually([&] {
    return seen(output_events, "RecordStateChanged", [](const Event& e) { return e.event_data.value("outputActive", false); });
  }));
  std::this_thread::sleep_for(500ms);
  auto stopped = c->request("StopRecord", std::nullopt, 10);
  ASSERT_TRUE(stopped) << stopped.error().display();
  EXPECT_TRUE(eventually([&] {
    return seen(output_events, "RecordStateChanged", [](const Event& e) {
      return e.event_data.value("outputState", "") == "OBS_WEBSOCKET_OUTPUT_STOPPED";
    });
  }));
  std::lock_guard lock(mutex);
  for (const Event& e : scene_events) EXPECT_NE(e.event_type, "RecordStateChanged");
  for (const Event& e : output_events) EXPECT_NE(e.event_type, "CurrentProgramSceneChanged");
}

TEST(RealObs, CaptionTextSourceTwiceInTheProgramScene) {
  ObsServer server;
  KIVO_REQUIRE_OBS(server);
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session);
  auto first = text::add_text_source(*session, "Captions", 10);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->name, "Captions");
  EXPECT_EQ(first->sentence, "Added text source \"Captions\" to scene \"Scene\".");
  auto second = text::add_text_source(*session, "Captions", 10);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->name, "Captions 2");
  EXPECT_EQ(second->sentence, "Added text source \"Captions 2\" to scene \"Scene\".");

  auto settings = (*session)->request("GetInputSettings", json{{"inputName", "Captions 2"}}, 5);
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["inputKind"], "text_ft2_source_v2");
  EXPECT_EQ((*settings)["inputSettings"]["custom_width"], 512);  // 0.8 x 640
  EXPECT_EQ((*settings)["inputSettings"]["font"]["size"], 20);   // 360 / 18
  auto id = (*session)->request("GetSceneItemId", json{{"sceneName", "Scene"}, {"sourceName", "Captions 2"}}, 5);
  ASSERT_TRUE(id);
  auto transform = (*session)->request(
      "GetSceneItemTransform", json{{"sceneName", "Scene"}, {"sceneItemId", (*id)["sceneItemId"]}}, 5);
  ASSERT_TRUE(transform);
  EXPECT_EQ((*transform)["sceneItemTransform"]["positionX"], 320.0);
  EXPECT_EQ((*transform)["sceneItemTransform"]["positionY"], 324.0);
  EXPECT_EQ((*transform)["sceneItemTransform"]["alignment"], 8);
}

TEST(RealObs, LiveWatchFollowsARecordingAndNoticesALostOBS) {
  ObsServer server;
  KIVO_REQUIRE_OBS(server);
  const auto on = std::make_shared<core::obs_settings::ObsUse>(true);
  auto list = std::make_shared<live::LiveActivity>();
  live::LiveProvider provider(list, on);
  live::Watcher watcher(
      [&]() -> core::Result<ConnectOptions> {
        ConnectOptions options = options_for(server);
        options.timeout = 1s;
        return options;
      },
      on);
  ASSERT_TRUE(watcher.step(list));
  EXPECT_TRUE(provider.live_work().empty());
  EXPECT_EQ(watcher.delay(), 1s);

  auto control = client::connect(options_for(server));
  ASSERT_TRUE(control);
  ASSERT_TRUE((*control)->request("StartRecord", std::nullopt, 5));
  ASSERT_TRUE(eventually([&] {
    watcher.step(list);
    return provider.live_work() == std::vector<std::string>{std::string(live::recording_text)};
  }));
  EXPECT_TRUE(watcher.was_live());
  ASSERT_TRUE((*control)->request("StopRecord", std::nullopt, 10));
  ASSERT_TRUE(eventually([&] {
    watcher.step(list);
    return provider.live_work().empty();
  }));

  // Recording again, then OBS dies: the watch keeps the work held.
  ASSERT_TRUE((*control)->request("StartRecord", std::nullopt, 5));
  ASSERT_TRUE(eventually([&] {
    watcher.step(list);
    return !provider.live_work().empty();
  }));
  server.kill();
  watcher.step(list);
  EXPECT_EQ(provider.live_work(), std::vector<std::string>{std::string(live::lost_text)});
  EXPECT_EQ(watcher.delay(), 1s);
  watcher.step(list);
  EXPECT_EQ(provider.live_work(), std::vector<std::string>{std::string(live::lost_text)});

  // Back without a recording: the first good poll clears the warning.
  ASSERT_TRUE(server.restart()) << server.error();
  ASSERT_TRUE(eventually([&] {
    watcher.step(list);
    return provider.live_work().empty();
  }));
  EXPECT_FALSE(watcher.was_live());
  EXPECT_EQ(provider.run_control("obs-live/anything").error(), "OBS status is read-only");
}

TEST(RealObs, SlotReconnectsOnceAfterOBSCameBack) {
  ObsServer server;
  KIVO_REQUIRE_OBS(server);
  std::atomic<int> loads{0};
  SharedClient slot([&]() -> core::Result<ConnectOptions> {
    ++loads;
    return options_for(server, std::nullopt, 4095);
  });
  auto first = slot.get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(slot.get().value(), *first);
  EXPECT_EQ(loads.load(), 1);

  server.kill();
  auto closed = (*first)->request("GetVersion", std::nullopt, 5);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), Error::Kind::Closed);
  EXPECT_FALSE((*first)->alive());
  auto down = slot.get();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().rfind("OBS is not reachable at " + server.url() + " (", 0), 0u) << down.error();

  ASSERT_TRUE(server.restart()) << server.error();
  loads = 0;
  std::promise<void> go;
  auto shared_go = go.get_future().share();
  auto ask = [&] {
    shared_go.wait();
    return slot.get();
  };
  auto a = std::async(std::launch::async, ask);
  auto b = std::async(std::launch::async, ask);
  go.set_value();
  auto got_a = a.get();
  auto got_b = b.get();
  ASSERT_TRUE(got_a) << got_a.error();
  ASSERT_TRUE(got_b) << got_b.error();
  EXPECT_EQ(*got_a, *got_b);
  EXPECT_EQ(loads.load(), 1);
  EXPECT_TRUE((*got_a)->request("GetVersion", std::nullopt, 5));
  // The old handle stays dead.
  EXPECT_EQ((*first)->request("GetVersion", std::nullopt, 5).error().kind(), Error::Kind::Closed);
}

}  // namespace
}  // namespace obs
