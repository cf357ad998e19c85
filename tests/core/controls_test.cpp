#include "core/controls.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "core/obs_settings.hpp"
#include "core/workload.hpp"

namespace {

using core::blocking::CancelToken;
using core::blocking::JobState;
using core::controls::ControlInfo;
using core::controls::ControlProvider;
using core::controls::ControlRegistry;
using core::controls::ControlState;
using core::controls::Json;

// A provider with just enough behaviour to observe what the registry does.
class FakeProvider : public ControlProvider {
 public:
  explicit FakeProvider(std::string prefix, std::string title = "Tool") : prefix_(std::move(prefix)), title_(std::move(title)) {}

  std::string prefix() override { return prefix_; }
  std::vector<ControlInfo> controls() override {
    std::vector<ControlInfo> out;
    for (auto& id : ids) out.push_back({id, title_, "Do " + id});
    return out;
  }
  bool control_needs_obs(std::string_view id) override { return needs_obs.contains(std::string(id)); }
  std::optional<ControlState> control_state(std::string_view id) override {
    return ControlState{std::string(id), true};
  }
  core::Status run_control(std::string_view id) override {
    ran.emplace_back(id);
    return {};
  }
  std::vector<std::string> live_work() override { return live; }
  core::Result<Json> answer(std::string_view id, const Json& argument) override {
    return Json{{"id", std::string(id)}, {"argument", argument}};
  }
  core::Result<Json> session_command(std::string_view id, const Json&, const std::shared_ptr<JobState>&,
                                     const CancelToken&) override {
    return Json(std::string(id));
  }

  std::vector<std::string> ids;
  std::set<std::string> needs_obs;
  std::vector<std::string> live;
  std::vector<std::string> ran;

 private:
  std::string prefix_;
  std::string title_;
};

// A provider that overrides only what it must.
class BareProvider : public ControlProvider {
 public:
  std::string prefix() override { return "bare/"; }
  core::Status run_control(std::string_view) override { return {}; }
};

std::vector<std::string> ids_of(const std::vector<ControlInfo>& controls) {
  std::vector<std::string> out;
  for (auto& c : controls) out.push_back(c.id);
  return out;
}

TEST(ControlRegistry, RegisteringAPrefixAgainReplacesAndMovesToTheEnd) {
  ControlRegistry registry;
  auto first = std::make_shared<FakeProvider>("clips/");
  auto record = std::make_shared<FakeProvider>("record/");
  auto second = std::make_shared<FakeProvider>("clips/");
  registry.register_provider(first);
  registry.register_provider(record);
  registry.register_provider(second);
  EXPECT_EQ(registry.prefixes(), (std::vector<std::string>{"record/", "clips/"}));
  EXPECT_EQ(registry.find_provider("clips/mark"), second);
}

TEST(ControlRegistry, IdsGoToTheFirstProviderWhosePrefixStartsThem) {
  ControlRegistry registry;
  auto clips = std::make_shared<FakeProvider>("clips/");
  auto files = std::make_shared<FakeProvider>("clips-files/");
  registry.register_provider(clips);
  registry.register_provider(files);
  struct Case {
    const char* id;
    std::shared_ptr<ControlProvider> owner;
  };
  const Case cases[] = {
      {"clips-files/scan", files},
      {"clips/mark", clips},
      {"clips/", clips},  // the id may equal the prefix
      {"clips", nullptr},
      {"Clips/mark", nullptr},  // case matters
      {"nosuch/x", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(registry.find_provider(c.id), c.owner) << c.id;
}

TEST(ControlRegistry, MissingModulesAndProviderDefaults) {
  ControlRegistry registry;
  registry.register_provider(std::make_shared<BareProvider>());
  CancelToken token;
  auto job = JobState::create();

  EXPECT_EQ(registry.run_control("nosuch/x").error(),
            "No module offers the control nosuch/x. It may be left out of this build.");
  EXPECT_EQ(registry.answer("nosuch/x", Json()).error(), "Missing module for nosuch/x");
  EXPECT_EQ(registry.check_file_action("nosuch-files/x").error(), "Missing module for nosuch-files/x");
  EXPECT_EQ(registry.session_command("nosuch/x", Json(), job, token, nullptr).error(), "Missing module for nosuch/x");
  EXPECT_FALSE(registry.control_state("nosuch/x").has_value());
  EXPECT_FALSE(registry.control_needs_obs("nosuch/x"));

  // What a provider answers for operations it does not offer.
  EXPECT_EQ(registry.answer("bare/q", Json()).error(), "This module answers no questions");
  EXPECT_EQ(registry.check_file_action("bare/f").error(), "This control does not process files");
  EXPECT_EQ(registry.session_command("bare/s", Json(), job, token, nullptr).error(),
            "This module accepts no session commands");
  EXPECT_EQ(registry.send_to_editor("bare/open", {}).error(), "This editor is not installed");
  auto bare = registry.find_provider("bare/");
  EXPECT_EQ(bare->accept_editor_files({}).error(), "This module does not accept editor files");
  EXPECT_EQ(bare->connect("bare/account", core::controls::ConnectMode::disconnect, job, token).error(),
            "Unknown connection");
  EXPECT_EQ(bare->run_file_action("bare/f", {}, job, token).error(), "This control does not process files");
  EXPECT_FALSE(bare->editor_target().has_value());
  EXPECT_TRUE(bare->controls().empty() && bare->connections().empty() && bare->live_work().empty() &&
              bare->take_recent_files().empty());
  EXPECT_TRUE(registry.editor_targets().empty());
}

TEST(ControlRegistry, ControlsThatNeedObsAreRefusedAndHiddenWhileObsIsOff) {
  auto use = std::make_shared<core::obs_settings::ObsUse>(false);
  ControlRegistry registry(use);
  auto obs = std::make_shared<FakeProvider>("obs-live/");
  obs->ids = {"obs-live/scene", "obs-live/note"};
  obs->needs_obs = {"obs-live/scene"};
  auto clips = std::make_shared<FakeProvider>("clips/");
  clips->ids = {"clips/mark"};
  registry.register_provider(obs);
  registry.register_provider(clips);
  auto job = JobState::create();
  CancelToken token;
  const std::string off = "OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.";
  {
    EXPECT_EQ(registry.run_control("obs-live/scene").error(), off);
    EXPECT_EQ(registry.session_command("obs-live/scene", Json(), job, token, nullptr).error(), off);
    EXPECT_TRUE(obs->ran.empty());
    EXPECT_EQ(ids_of(registry.all_controls()), (std::vector<std::string>{"obs-live/note", "clips/mark"}));
    EXPECT_EQ(ids_of(registry.every_control()),
              (std::vector<std::string>{"obs-live/scene", "obs-live/note", "clips/mark"}));
    EXPECT_TRUE(registry.run_control("obs-live/note").has_value());
  }
  use->set(true);
  EXPECT_TRUE(registry.run_control("obs-live/scene").has_value());
  EXPECT_EQ(obs->ran, (std::vector<std::string>{"obs-live/note", "obs-live/scene"}));
  EXPECT_EQ(registry.all_controls().size(), 3u);
}

TEST(ControlRegistry, SessionCommandChecksTheTokenFirstAndHandsOnTheGate) {
  ControlRegistry registry;
  registry.register_provider(std::make_shared<FakeProvider>("voiceover/"));
  auto gate = core::workload::WorkloadGate::create();
  auto job = JobState::create();
  CancelToken token;
  auto answer = registry.session_command("voiceover/take", Json(), job, token, gate);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, Json("voiceover/take"));
  EXPECT_EQ(job->gate(), gate);

  token.cancel();
  EXPECT_EQ(registry.session_command("voiceover/take", Json(), job, token, gate).error(), "cancelled");
  EXPECT_EQ(registry.session_command("nosuch/x", Json(), job, token, gate).error(), "cancelled");
}

TEST(ControlRegistry, WeakHoldersSeeAClosedRegistry) {
  auto registry = std::make_shared<ControlRegistry>();
  auto relay = std::make_shared<FakeProvider>("relay/");
  relay->live = {"Relay"};
  auto captions = std::make_shared<FakeProvider>("captions-live/");
  captions->live = {"Live captions"};
  registry->register_provider(relay);
  registry->register_provider(captions);
  std::weak_ptr<ControlRegistry> weak = registry;

  EXPECT_EQ(ControlRegistry::live_work_names(weak), (std::vector<std::string>{"Relay", "Live captions"}));
  EXPECT_TRUE(ControlRegistry::run_control(weak, "relay/start").has_value());
  EXPECT_EQ(ControlRegistry::control_state(weak, "relay/start"), (ControlState{"relay/start", true}));
  EXPECT_EQ(registry->answer("relay/q", 5).value(), (Json{{"id", "relay/q"}, {"argument", 5}}));

  registry.reset();
  EXPECT_EQ(ControlRegistry::run_control(weak, "relay/start").error(), "Control registry closed");
  EXPECT_FALSE(ControlRegistry::control_state(weak, "relay/start").has_value());
  EXPECT_TRUE(ControlRegistry::live_work_names(weak).empty());
}

TEST(ControlRegistry, GateAsksTheRegistryForLiveWork) {
  auto registry = std::make_shared<ControlRegistry>();
  auto relay = std::make_shared<FakeProvider>("relay/");
  relay->live = {"Relay"};
  registry->register_provider(relay);
  std::weak_ptr<ControlRegistry> weak = registry;
  auto gate = core::workload::WorkloadGate::create([weak] { return ControlRegistry::live_work_names(weak); });
  auto job = JobState::create();
  job->set_gate(gate);
  auto step = std::async(std::launch::async, [&] { return core::workload::WorkloadGate::acquire(job, "x", CancelToken()); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto waiting_for_relay = [&] {
    auto queue = gate->queue();
    return !queue.empty() && queue.front().status == "Live work: Relay";
  };
  while (!waiting_for_relay() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(waiting_for_relay());
  // Once the registry is gone there is no live work left to wait for.
  registry.reset();
  ASSERT_EQ(step.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(step.get().has_value());
}

TEST(OnAirControl, PrefixTest) {
  const char* on_air[] = {"titler/lower-third/show", "effects/x/bypass", "clips/markers",     "record/arm",
                          "clips/replay-export",     "clips/reel/play",  "clips/last-time/stop", "captions-live/start",
                          "captions-app/stop",       "clips/mark"};
  const char* not_on_air[] = {"clips/twitch-clip", "captions-files/process", "titler", "record", "",
                              "Titler/show",       "clips/last-time",        "clips/reel"};
  for (auto id : on_air) EXPECT_TRUE(core::controls::is_on_air_control(id)) << id;
  for (auto id : not_on_air) EXPECT_FALSE(core::controls::is_on_air_control(id)) << id;
}

}  // namespace
