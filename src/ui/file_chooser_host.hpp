// Where dialog calls meet the chooser drawn in the window, when the desktop
// has no chooser program.
//
// The window owns one `Host` and hands it to its dialogs (ui::widgets::Dialogs,
// kept by the window's toolkit context). A dialog call
// (`ask`) from a worker thread posts its request and waits; the window draws
// the oldest posted request as a modal over each frame (`draw`) and hands the
// answer back. A call from the UI thread itself cannot wait for a frame it is
// holding, so it runs the window's nested loop, which draws only the chooser
// until it closes. When the window goes away (`shut`) every waiter gets
// "cancelled" (nullopt), and later calls get it at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/chooser_programs.hpp"

namespace ui {
class Context;
}

namespace ui::chooser {

class Chooser;

class Host {
 public:
  // Runs `frame` in frames of its own until it returns false or the window
  // closes. Called on the UI thread, possibly inside a frame.
  using NestedLoop = std::function<void(const std::function<bool(Context&)>& frame)>;

  // `wake` makes the UI thread draw a frame soon (any thread).
  Host(std::thread::id ui_thread, std::function<void()> wake, NestedLoop nested);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Any thread; blocks until the chooser closes. The chosen paths, nullopt when cancelled.
  std::optional<std::vector<std::string>> ask(const platform::dialogs::Request& request);

  // UI thread, at the top level of each frame after everything else.
  void draw(Context& ctx);

  // Answers every waiter with nothing, and ends a chooser running its own
  // loop; later calls get nothing at once. Any thread.
  void shut();

  // A chooser is open or waiting to be drawn (for tests and the host's own waits).
  bool busy() const;

  // Where the last chooser of this window was, so the next one opens there.
  std::optional<std::filesystem::path> last_folder() const;

 private:
  struct Pending;
  void answer(const std::shared_ptr<Pending>& pending, std::optional<std::vector<std::string>> paths);

  const std::thread::id ui_thread_;
  const std::function<void()> wake_;
  const NestedLoop nested_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::shared_ptr<Pending>> queue_;
  int nested_open_ = 0;
  bool shut_ = false;
  std::optional<std::filesystem::path> last_folder_;
};

}  // namespace ui::chooser
