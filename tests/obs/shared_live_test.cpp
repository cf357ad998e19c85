// The shared slot and the live-activity watch against scripted servers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "obs/live.hpp"
#include "obs/shared.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_script.hpp"

namespace obs {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::WsPeer;
using test_support::WsScriptServer;

// The program's "Use OBS" switch, on.
std::shared_ptr<core::obs_settings::ObsUse> switch_on() { return std::make_shared<core::obs_settings::ObsUse>(true); }

SettingsLoader loader_for(const WsScriptServer& server, std::atomic<int>* loads = nullptr) {
  return [&server, loads]() -> core::Result<ConnectOptions> {
    if (loads) ++*loads;
    ConnectOptions options;
    options.url = server.url();
    options.timeout = 2s;
    return options;
  };
}

TEST(ConnectOptions, FromSettings) {
  core::obs_settings::ObsSettings settings;
  settings.url = " ws://10.0.0.2:4455 ";
  settings.enabled = false;
  const ConnectOptions options = ConnectOptions::from_settings(settings);
  EXPECT_EQ(options.url, " ws://10.0.0.2:4455 ");
  EXPECT_EQ(options.password, "");
  EXPECT_EQ(options.timeout, 5s);
  EXPECT_EQ(options.event_subscriptions, 4095u);
}

TEST(ConnectOptions, LoadAppliesOverridesAndRefusesWhenOff) {
  test_support::DataFolder data;
  test_support::ScopedEnv url("KIVO_OBS_URL", "ws://127.0.0.1:4999");
  test_support::ScopedEnv password("KIVO_OBS_PASSWORD", "pw");
  auto options = ConnectOptions::load_quick(data.path());
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->url, "ws://127.0.0.1:4999");
  EXPECT_EQ(options->password, "pw");
  EXPECT_EQ(options->timeout, 1s);
  data.write("obs.json", R"({"enabled": false})");
  EXPECT_EQ(ConnectOptions::load(data.path()).error(), obs_off_text);
}

TEST(SharedSlot, SubscriptionsComeFromTheListener) {
  std::mutex mutex;
  std::vector<json> identifies;
  WsScriptServer server([&](WsPeer& peer) {
    auto d = peer.handshake();
    {
      std::lock_guard lock(mutex);
      identifies.push_back(d.value_or(json()));
    }
    peer.read_frame(3000);
  });
  const auto on = switch_on();
  SharedClient plain(loader_for(server), on);
  ASSERT_TRUE(plain.get());
  auto callback = std::make_shared<const std::function<void(Event)>>([](Event) {});
  SharedClient studio(loader_for(server), on, EventListener{64, callback});
  ASSERT_TRUE(studio.get());
  // The server notes an Identify just after answering it.
  for (int i = 0; i < 250; ++i) {
    {
      std::lock_guard lock(mutex);
      if (identifies.size() == 2) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(identifies.size(), 2u);
  std::multiset<int> masks = {identifies[0]["eventSubscriptions"].get<int>(), identifies[1]["eventSubscriptions"].get<int>()};
  EXPECT_EQ(masks, (std::multiset<int>{0, 64}));
}

TEST(SharedSlot, SwitchOffReleasesTheSessionAndOneConnectForTwoCallers) {
  std::promise<void> closed;
  std::atomic<int> closes{0};
  WsScriptServer server([&](WsPeer& peer) {
    peer.handshake();
    auto frame = peer.read_frame(20000);
    if (frame && frame->opcode == 8 && ++closes == 1) closed.set_value();
  });
  const auto on = switch_on();
  std::atomic<int> loads{0};
  SharedClient slot(loader_for(server, &loads), on);
  std::promise<void> go;
  auto ready = go.get_future().share();
  auto a = std::async(std::launch::async, [&] { ready.wait(); return slot.get(); });
  auto b = std::async(std::launch::async, [&] { ready.wait(); return slot.get(); });
  go.set_value();
  auto ga = a.get(), gb = b.get();
  ASSERT_TRUE(ga && gb);
  EXPECT_EQ(*ga, *gb);
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(server.connections(), 1);
  ga = gb = core::fail("dropped");

  on->set(false);
  EXPECT_EQ(slot.get().error(), obs_off_text);
  EXPECT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);  // the cached session was let go
  on->set(true);
  EXPECT_TRUE(slot.get());
  EXPECT_EQ(loads.load(), 2);

  SharedClient failing([]() -> core::Result<ConnectOptions> { return core::fail("Could not read obs.json."); });
  EXPECT_EQ(failing.get().error(), "Could not read obs.json.");
}

TEST(SharedSlot, NewSettingsApplyToTheNextSessionOnly) {
  std::mutex mutex;
  std::vector<std::string> answers;  // the authentication each session sent
  WsScriptServer server([&](WsPeer& peer) {
    auto d = peer.handshake("any");
    {
      std::lock_guard lock(mutex);
      answers.push_back(d ? d->value("authentication", "") : "");
    }
    peer.read_frame(5000);
  });
  const auto on = switch_on();
  std::string password = "first";
  SharedClient slot([&]() -> core::Result<ConnectOptions> {
    ConnectOptions options;
    options.url = server.url();
    options.password = password;
    return options;
  });
  auto first = slot.get();
  ASSERT_TRUE(first);
  password = "second";
  EXPECT_EQ(slot.get().value(), *first);  // the alive session stays
  slot.reset();
  EXPECT_TRUE((*first)->alive());  // a handed-out handle outlives the reset
  auto second = slot.get();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  for (int i = 0; i < 250; ++i) {
    {
      std::lock_guard lock(mutex);
      if (answers.size() == 2) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], client::authentication_string("first", "sa", "ch"));
  EXPECT_EQ(answers[1], client::authentication_string("second", "sa", "ch"));
}

// A scripted OBS whose status answers the test sets.
struct StatusServer {
  std::mutex mutex;
  json results = json::array();
  bool silent = false;
  WsScriptServer server{[this](WsPeer& peer) {
    peer.handshake();
    peer.serve([this](const json&) -> json {
      std::lock_guard lock(mutex);
      if (silent) return nullptr;
      return {{"results", results}};
    });
  }};
  void set(json r, bool quiet = false) {
    std::lock_guard lock(mutex);
    results = std::move(r);
    silent = quiet;
  }
};

json status(bool active) {
  return {{"requestType", "GetStreamStatus"},
          {"requestStatus", {{"result", true}, {"code", 100}}},
          {"responseData", {{"outputActive", active}}}};
}

TEST(LiveWatch, PublishesActiveOutputsAndHoldsAfterALoss) {
  const auto on = switch_on();
  StatusServer obs;
  auto list = std::make_shared<live::LiveActivity>();
  live::LiveProvider provider(list, on);
  live::Watcher watcher(loader_for(obs.server), on);
  using V = std::vector<std::string>;

  obs.set(json::array({status(true), status(true)}));
  ASSERT_TRUE(watcher.step(list));
  EXPECT_EQ(provider.live_work(), (V{"OBS is streaming", "OBS is recording"}));

  on->set(false);
  EXPECT_TRUE(provider.live_work().empty());  // at once, before the watch clears the list
  on->set(true);

  // A string "true" and a missing second answer are failed polls: held while live.
  json bad = status(true);
  bad["responseData"]["outputActive"] = "true";
  obs.set(json::array({status(false), bad}));
  watcher.step(list);
  EXPECT_EQ(provider.live_work(), V{std::string(live::lost_text)});
  obs.set(json::array({status(false)}));
  watcher.step(list);
  EXPECT_EQ(provider.live_work(), V{std::string(live::lost_text)});
  EXPECT_EQ(watcher.delay(), 1s);

  obs.set(json::array({status(false), status(false)}));
  watcher.step(list);
  EXPECT_TRUE(provider.live_work().empty());
  EXPECT_FALSE(watcher.was_live());

  // Never live and failing: backs off 2, 4, 5, 5 seconds.
  obs.set(json::array({status(false)}));
  std::vector<std::chrono::seconds> delays;
  for (int i = 0; i < 4; ++i) {
    watcher.step(list);
    delays.push_back(watcher.delay());
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{2s, 4s, 5s, 5s}));
  EXPECT_TRUE(provider.live_work().empty());

  // Switched off: cleared, and the watch ends once the list is gone.
  obs.set(json::array({status(true), status(false)}));
  watcher.step(list);
  EXPECT_EQ(provider.live_work(), V{"OBS is streaming"});
  on->set(false);
  watcher.step(list);
  on->set(true);
  EXPECT_TRUE(list->snapshot().empty());
  EXPECT_EQ(provider.prefix(), "obs-live/");
  std::weak_ptr<live::LiveActivity> weak = std::make_shared<live::LiveActivity>();
  EXPECT_FALSE(watcher.step(weak));
}

TEST(LiveWatch, AnOBSThatStopsAnsweringWhileRecording) {
  const auto on = switch_on();
  StatusServer obs;
  auto list = std::make_shared<live::LiveActivity>();
  live::Watcher watcher(loader_for(obs.server), on);
  obs.set(json::array({status(false), status(true)}));
  watcher.step(list);
  EXPECT_EQ(list->snapshot(), std::vector<std::string>{"OBS is recording"});
  obs.set(json::array(), true);
  const auto start = std::chrono::steady_clock::now();
  watcher.step(list);  // the batch waits 1 second at most
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(list->snapshot(), std::vector<std::string>{std::string(live::lost_text)});
}

}  // namespace
}  // namespace obs
