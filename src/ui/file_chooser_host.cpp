#include "ui/file_chooser_host.hpp"

#include "ui/file_chooser.hpp"

namespace ui::chooser {

struct Host::Pending {
  platform::dialogs::Request request;
  std::unique_ptr<Chooser> chooser;  // made and used on the UI thread
  bool answered = false;
  std::optional<std::vector<std::string>> paths;
};

Host::Host(std::thread::id ui_thread, std::function<void()> wake, NestedLoop nested)
    : ui_thread_(ui_thread), wake_(std::move(wake)), nested_(std::move(nested)) {}

Host::~Host() { shut(); }

std::optional<std::vector<std::string>> Host::ask(const platform::dialogs::Request& request) {
  if (std::this_thread::get_id() == ui_thread_) {
    {
      std::lock_guard lock(mutex_);
      if (shut_ || !nested_) return std::nullopt;
      ++nested_open_;
    }
    Chooser chooser(request, start_folder(last_folder()));
    nested_([&](Context& ctx) {
      {
        std::lock_guard lock(mutex_);
        if (shut_) return false;
      }
      draw_modal(ctx, chooser);
      return !chooser.done();
    });
    std::lock_guard lock(mutex_);
    --nested_open_;
    last_folder_ = chooser.folder();
    // The loop also ends when the window closes: that counts as cancelled.
    return chooser.done() ? chooser.result() : std::nullopt;
  }

  auto pending = std::make_shared<Pending>();
  pending->request = request;
  {
    std::lock_guard lock(mutex_);
    if (shut_) return std::nullopt;
    queue_.push_back(pending);
  }
  if (wake_) wake_();
  std::unique_lock lock(mutex_);
  answered_.wait(lock, [&] { return pending->answered; });
  return pending->paths;
}

void Host::draw(Context& ctx) {
  std::shared_ptr<Pending> front;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    front = queue_.front();
  }
  if (!front->chooser) front->chooser = std::make_unique<Chooser>(front->request, start_folder(last_folder()));
  draw_modal(ctx, *front->chooser);
  if (front->chooser->done()) {
    {
      std::lock_guard lock(mutex_);
      last_folder_ = front->chooser->folder();
    }
    answer(front, front->chooser->result());
    // The next request, if any, opens in the next frame.
    if (wake_) wake_();
  }
}

void Host::answer(const std::shared_ptr<Pending>& pending, std::optional<std::vector<std::string>> paths) {
  {
    std::lock_guard lock(mutex_);
    if (pending->answered) return;
    pending->answered = true;
    pending->paths = std::move(paths);
    if (!queue_.empty() && queue_.front() == pending) queue_.pop_front();
  }
  answered_.notify_all();
}

void Host::shut() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    for (auto& pending : queue_) {
      pending->answered = true;
      pending->paths.reset();
    }
    queue_.clear();
  }
  answered_.notify_all();
  // A chooser running its own loop on the UI thread ends at its next frame.
  if (wake_) wake_();
}

bool Host::busy() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty() || nested_open_ > 0;
}

std::optional<std::filesystem::path> Host::last_folder() const {
  std::lock_guard lock(mutex_);
  return last_folder_;
}

}  // namespace ui::chooser
