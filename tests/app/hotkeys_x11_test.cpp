// The hotkey thread against a real X server: presses come from XTest, a
// second client plays "another program" that holds chords of its own.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/hotkeys.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "ui/context.hpp"
#include "ui/job.hpp"
#include "support/xvfb.hpp"
#include "xtest_keys.hpp"

namespace {

using app::hotkeys::Binding;
using namespace std::chrono_literals;

// Counts the runs of every control under "clips/" and "titler/".
class CountingProvider : public core::controls::ControlProvider {
 public:
  explicit CountingProvider(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string prefix() override { return prefix_; }
  core::Status run_control(std::string_view id) override {
    std::lock_guard lock(mutex_);
    ++runs_[std::string(id)];
    return {};
  }
  int runs(const std::string& id) {
    std::lock_guard lock(mutex_);
    return runs_[id];
  }

 private:
  std::string prefix_;
  std::mutex mutex_;
  std::map<std::string, int> runs_;
};

using Rival = test_support::OtherClient;

constexpr std::uint16_t ctrl_alt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

class HotkeysX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test_support::start_xvfb("640x480x24");
    ASSERT_TRUE(started) << started.error();
    xvfb_.emplace(std::move(*started));
    clips_ = std::make_shared<CountingProvider>("clips/");
    registry_->register_provider(clips_);
    state_.file = dir_.path() / "hotkeys.json";
    state_.display = xvfb_->name;
  }
  void TearDown() override {
    if (state_.thread) state_.thread->stop();
  }

  void start(std::vector<Binding> bindings, bool paused = false) {
    state_.config = {paused, std::move(bindings)};
    app::hotkeys::save(state_, *ui_, registry_);
  }
  // Waits until the thread has made its grabs.
  void wait_registered() {
    ASSERT_TRUE(state_.thread);
    ASSERT_TRUE(test_support::eventually([&] { return state_.thread->registered(); }))
        << "waited for the hotkey thread to grab its chords";
  }
  std::vector<std::shared_ptr<ui::job::JobEntry>> jobs_titled(const std::string& title) {
    std::vector<std::shared_ptr<ui::job::JobEntry>> found;
    for (auto& entry : ui::job::JobList::get(*ui_)->snapshot())
      if (entry->title == title) found.push_back(entry);
    return found;
  }

  std::optional<test_support::StartedDisplay> xvfb_;
  test_support::TempDir dir_;
  std::shared_ptr<ui::Context> ui_ = ui::Context::create();
  std::shared_ptr<core::controls::ControlRegistry> registry_ = std::make_shared<core::controls::ControlRegistry>();
  std::shared_ptr<CountingProvider> clips_;
  app::hotkeys::HotkeyState state_;
};

TEST_F(HotkeysX11, APressRunsOneJobFiledUnderSettingsAndHoldingRunsOne) {
  start({{"clips/mark", "M", true, true, false}, {"clips/replay", "F5", false, true, false}});
  wait_registered();
  test_support::XTestKeys keys(xvfb_->name);
  ASSERT_TRUE(keys.ok());

  keys.chord({test_support::keysym_ctrl, test_support::keysym_alt}, 'm');
  ASSERT_TRUE(test_support::eventually([&] { return clips_->runs("clips/mark") == 1; })) << "waited for one run";
  ASSERT_TRUE(test_support::eventually([&] {
    auto jobs = jobs_titled("Hotkey Ctrl+Alt+M");
    return jobs.size() == 1 && !jobs[0]->is_running();
  })) << "waited for the job to end";
  const auto job = jobs_titled("Hotkey Ctrl+Alt+M").front();
  EXPECT_EQ(job->tool, "Settings");
  EXPECT_EQ(job->status(), ui::job::JobStatus::finished());

  // Held down past the server's auto-repeat delay, the key repeats; the
  // hold itself is what is tested, so it is a fixed time.
  keys.down(test_support::keysym_ctrl);
  keys.down(test_support::keysym_alt);
  keys.down('m');
  std::this_thread::sleep_for(1500ms);
  keys.up('m');
  keys.up(test_support::keysym_alt);
  keys.up(test_support::keysym_ctrl);
  // Presses are handled in order: once Alt+F5 has run, every M event was seen.
  keys.chord({test_support::keysym_alt}, test_support::keysym_f5);
  ASSERT_TRUE(test_support::eventually([&] { return clips_->runs("clips/replay") == 1; })) << "waited for Alt+F5";
  EXPECT_EQ(clips_->runs("clips/mark"), 2);

  // With NumLock on the chord still fires.
  keys.chord({}, test_support::keysym_num_lock);
  keys.chord({test_support::keysym_ctrl, test_support::keysym_alt}, 'm');
  EXPECT_TRUE(test_support::eventually([&] { return clips_->runs("clips/mark") == 3; })) << "waited for a NumLock press";
  keys.chord({}, test_support::keysym_num_lock);
  EXPECT_EQ(state_.statuses->snapshot(), (std::vector<std::optional<std::string>>(2)));
}

TEST_F(HotkeysX11, AChordHeldByAnotherProgramIsMarkedOnItsRowOnly) {
  Rival other(xvfb_->name);
  ASSERT_TRUE(other.grab('k', ctrl_alt, true));
  // The first binding is not eligible: statuses follow the file's rows.
  start({{"record/arm", "R", true, true, false},
         {"clips/mark", "K", true, true, false},
         {"clips/replay", "M", true, true, false},
         {"titler/show", "N", true, true, false}});
  wait_registered();
  ASSERT_TRUE(test_support::eventually([&] { return state_.statuses->snapshot()[1].has_value(); }));
  EXPECT_EQ(state_.statuses->snapshot(),
            (std::vector<std::optional<std::string>>{std::nullopt, "Taken by another program", std::nullopt,
                                                     std::nullopt}));

  test_support::XTestKeys keys(xvfb_->name);
  keys.chord({test_support::keysym_ctrl, test_support::keysym_alt}, 'm');
  keys.chord({test_support::keysym_ctrl, test_support::keysym_alt}, 'n');
  EXPECT_TRUE(test_support::eventually([&] { return clips_->runs("clips/replay") == 1; }));
  // The registry refuses a control no tool offers; the job carries the refusal.
  EXPECT_TRUE(test_support::eventually([&] {
    auto jobs = jobs_titled("Hotkey Ctrl+Alt+N");
    return jobs.size() == 1 && !jobs[0]->is_running();
  })) << "waited for the job of a control no tool offers";
  const auto failed = jobs_titled("Hotkey Ctrl+Alt+N").front()->status();
  EXPECT_EQ(failed.kind, ui::job::JobStatus::Kind::failed);
  EXPECT_TRUE(failed.message.starts_with("No module offers the control titler/show")) << failed.message;
}

TEST_F(HotkeysX11, PausingAndStoppingReleaseEveryGrab) {
  start({{"clips/mark", "M", true, true, false}});
  wait_registered();
  Rival other(xvfb_->name);
  for (int lock : {0, int{XCB_MOD_MASK_2}, int{XCB_MOD_MASK_LOCK}, XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK})
    EXPECT_FALSE(other.grab('m', static_cast<std::uint16_t>(ctrl_alt | lock))) << "lock variant " << lock;

  start(state_.config.bindings, true);
  EXPECT_FALSE(state_.thread);
  EXPECT_TRUE(other.grab('m', ctrl_alt));
  EXPECT_TRUE(other.grab('m', ctrl_alt | XCB_MOD_MASK_2));

  start(state_.config.bindings, false);
  wait_registered();
  const auto before = std::chrono::steady_clock::now();
  state_.thread->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(other.grab('m', ctrl_alt));
  state_.thread->stop();  // a second stop returns at once
}

TEST_F(HotkeysX11, FortyEligibleBindingsGrabTheFirst32) {
  std::vector<Binding> bindings;
  std::vector<std::pair<xcb_keysym_t, std::uint16_t>> chords;
  for (char c = 'A'; c <= 'Z'; ++c) {
    bindings.push_back({"clips/mark", std::string(1, c), true, true, false});
    chords.emplace_back(static_cast<xcb_keysym_t>(c), ctrl_alt);
  }
  for (char c = '0'; c <= '9'; ++c) {
    bindings.push_back({"clips/mark", std::string(1, c), true, true, false});
    chords.emplace_back(static_cast<xcb_keysym_t>(c), ctrl_alt);
  }
  for (char c = 'A'; c <= 'D'; ++c) {
    bindings.push_back({"clips/mark", std::string(1, c), true, true, true});
    chords.emplace_back(static_cast<xcb_keysym_t>(c), ctrl_alt | XCB_MOD_MASK_SHIFT);
  }
  ASSERT_EQ(bindings.size(), 40u);
  start(bindings);
  wait_registered();
  Rival other(xvfb_->name);
  for (std::size_t i = 0; i < chords.size(); ++i)
    EXPECT_EQ(other.grab(chords[i].first, chords[i].second), i >= 32) << "binding " << i;
}

TEST_F(HotkeysX11, StopReturnsWithinTwoSecondsWhateverTheThreadIsDoing) {
  // A thread that has already ended (nothing eligible to grab is no thread).
  start({{"record/arm", "M", true, true, false}});
  EXPECT_FALSE(state_.thread);
  // A thread stopped right after its start, before or while it connects.
  for (int i = 0; i < 5; ++i) {
    app::hotkeys::HotkeyThread thread({{"clips/mark", "M", true, true, false}}, xvfb_->name,
                                      std::make_shared<app::hotkeys::StatusList>(1), ui_, registry_);
    const auto before = std::chrono::steady_clock::now();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  }
  Rival other(xvfb_->name);
  EXPECT_TRUE(other.grab('m', ctrl_alt)) << "no grab outlives its thread";
  // A display that cannot be reached: every row says so.
  auto statuses = std::make_shared<app::hotkeys::StatusList>(2);
  app::hotkeys::HotkeyThread unreachable({{"clips/mark", "M", true, true, false}, {"x/y", "N"}}, ":9999", statuses,
                                         ui_, registry_);
  EXPECT_TRUE(test_support::eventually([&] { return statuses->snapshot()[1].has_value(); }));
  unreachable.stop();
  EXPECT_EQ(statuses->snapshot()[0], "System-wide hotkeys need an X11 session");
}

}  // namespace
