// The chooser drawn in the real window, on a virtual X server with no chooser
// program on PATH: a worker's request drawn over the frame, a call from UI
// code running its own loop, and a window closed while a worker waits.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/ui/gallery.hpp"
#include "support/ui/x11_user.hpp"
#include "support/xvfb.hpp"
#include "ui/file_chooser_host.hpp"
#include "ui/file_dialogs.hpp"
#include "ui/window.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

struct Desk {
  TempDir dir;
  TempDir no_programs;
  fs::path home = fs::canonical(dir.path());
  ScopedEnv path{"PATH", no_programs.path().string()};
  ScopedEnv home_env{"HOME", home.string()};
  Desk() {
    for (const char* folder : {"Recordings", "Overlays", "Music", "Thumbnails"}) fs::create_directories(home / folder);
    write_text(home / "stream-2026-12-01.mkv", std::string(3'400'000, 'v'));
    write_text(home / "intro.mp4", std::string(820'000, 'v'));
    write_text(home / "Outro Clip.MP4", std::string(12'500, 'v'));
    write_text(home / "notes.txt", "not a video");
    fs::create_symlink(home / "old-upload.mp4", home / "highlight.mp4");
  }
};

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ChooserWindow, AWorkersChooserIsDrawnOverTheFrame) {
  test_support::VirtualDisplay display;
  if (!display.available()) GTEST_SKIP() << display.why_not();
  Desk desk;
  auto window = ui::Window::open({.title = "Kivo Tools chooser", .width = 1100, .height = 760});
  ASSERT_TRUE(window.has_value()) << window.error();
  test_support::X11User user;
  ASSERT_TRUE(user.connected());
  test_support::Gallery gallery;

  std::atomic<bool> answered = false;
  std::optional<fs::path> chosen;
  const auto dialogs = (*window)->context().dialogs();
  std::thread worker([&] {
    chosen = ui::widgets::pick_file(*dialogs, "Open media or a saved project", {{"Video", {"mp4", "mkv"}}, {"Audio", {"wav"}}});
    answered = true;
  });
  auto host = (*window)->context().dialogs()->chooser();
  ASSERT_TRUE(host);
  // Whatever fails below, the worker gets its answer and can be joined.
  struct AnswerWorker {
    std::shared_ptr<ui::chooser::Host> host;
    std::thread& worker;
    ~AnswerWorker() {
      host->shut();
      worker.join();
    }
  } answer_worker{host, worker};
  ASSERT_TRUE(wait_until([&] { return host->busy(); })) << "waited 10 s for the chooser to be asked for";
  // Draw until the chooser has settled, then look at it.
  // (the modal's dimming fades in over a fraction of a second)
  int frames = 0;
  const auto shown = std::chrono::steady_clock::now();
  (*window)->run([&](ui::Context& ctx) {
    gallery.draw(ctx);
    ctx.request_repaint();
    return ++frames < 8 || std::chrono::steady_clock::now() - shown < 400ms;
  });
  const fs::path png = test_support::helper_dir() / "ui" / "file-chooser.png";
  fs::create_directories(png.parent_path());
  ASSERT_TRUE((*window)->save_screenshot(png).has_value());
  EXPECT_FALSE(answered);

  // The user types a name into the location box and presses Enter.
  std::atomic<bool> gave_up = false;
  std::thread typing([&] {
    if (const auto id = user.wait_for_window("Kivo Tools chooser", 5s)) {
      user.press_key(*id, "a", true);  // select what the location box holds
      user.type_text(*id, (desk.home / "intro.mp4").string() + "\n");
    }
    if (!wait_until([&] { return answered.load(); }, 60s)) gave_up = true;
  });
  (*window)->run([&](ui::Context& ctx) {
    gallery.draw(ctx);
    ctx.request_repaint();
    return !answered && !gave_up;
  });
  typing.join();
  ASSERT_FALSE(gave_up) << "waited 60 s for the typed path to reach the chooser";
  ASSERT_TRUE(wait_until([&] { return answered.load(); }));
  EXPECT_EQ(chosen, desk.home / "intro.mp4");
}

TEST(ChooserWindow, UiCodeRunsTheChooserInItsOwnLoop) {
  test_support::VirtualDisplay display;
  if (!display.available()) GTEST_SKIP() << display.why_not();
  Desk desk;
  auto window = ui::Window::open({.title = "Kivo Tools save", .width = 1000, .height = 700});
  ASSERT_TRUE(window.has_value()) << window.error();
  test_support::X11User user;
  ASSERT_TRUE(user.connected());
  auto host = (*window)->context().dialogs()->chooser();
  const auto dialogs = (*window)->context().dialogs();
  ASSERT_TRUE(host);

  std::atomic<bool> saved_once = false;
  std::atomic<bool> gave_up = false;
  std::thread typing([&] {
    const auto id = user.wait_for_window("Kivo Tools save", 5s);
    if (id && wait_until([&] { return host->busy(); })) {
      // The modal's dimming fades in over a fraction of a second.
      std::this_thread::sleep_for(300ms);
      user.screenshot(*id, test_support::helper_dir() / "ui" / "file-chooser-save.png");
      user.press_key(*id, "a", true);  // select the preset name
      user.type_text(*id, "season recap\n");
    }
    if (!wait_until([&] { return saved_once.load(); }, 60s)) {
      gave_up = true;
      host->shut();  // ends the chooser's own loop
    }
  });
  std::optional<fs::path> saved;
  bool asked = false;
  std::uint64_t frames_after = 0;
  (*window)->run([&](ui::Context& ctx) {
    ImGui::Begin("Export");
    ImGui::TextUnformatted("Export the project");
    ImGui::End();
    ctx.request_repaint();
    if (!asked) {
      asked = true;
      // Blocks this frame while the chooser runs in frames of its own.
      saved = ui::widgets::save_file(*dialogs, "Save project", "project.zip", {"Zip archive", {"zip"}});
      saved_once = true;
      return !gave_up.load();
    }
    return ++frames_after < 3;
  });
  typing.join();
  ASSERT_FALSE(gave_up) << "waited 60 s for the typed name to reach the chooser";
  EXPECT_EQ(saved, desk.home / "season recap.zip");
  EXPECT_TRUE(fs::exists(test_support::helper_dir() / "ui" / "file-chooser-save.png"));
}

TEST(ChooserWindow, ClosingTheWindowAnswersAWaitingWorker) {
  test_support::VirtualDisplay display;
  if (!display.available()) GTEST_SKIP() << display.why_not();
  Desk desk;
  auto window = ui::Window::open({.title = "Kivo Tools closing", .width = 800, .height = 600});
  ASSERT_TRUE(window.has_value()) << window.error();
  test_support::X11User user;
  ASSERT_TRUE(user.connected());
  auto host = (*window)->context().dialogs()->chooser();
  const auto dialogs = (*window)->context().dialogs();
  std::optional<fs::path> chosen = fs::path("untouched");
  std::thread worker([&] { chosen = ui::widgets::pick_folder(*dialogs, "YouTube downloads"); });
  std::atomic<bool> closed = false;
  std::atomic<bool> gave_up = false;
  std::thread closing([&] {
    const auto id = user.wait_for_window("Kivo Tools closing", 5s);
    if (id && wait_until([&] { return host->busy(); })) {
      user.close(*id);
      closed = true;
    } else {
      gave_up = true;
      host->shut();  // the worker still gets its answer
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  (*window)->run([&](ui::Context& ctx) {
    ctx.request_repaint_after(0.05);
    return !gave_up && std::chrono::steady_clock::now() < deadline;
  });
  closing.join();
  host->shut();
  worker.join();
  ASSERT_TRUE(closed) << "the chooser was never asked for, or the window never found";
  ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited 60 s for the closed window to end its loop";
  EXPECT_FALSE(chosen) << "cancelled";
}

}  // namespace
