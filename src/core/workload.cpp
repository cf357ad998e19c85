#include "core/workload.hpp"

#include <algorithm>
#include <utility>

namespace core::workload {

// ---------------------------------------------------------------------------
// Permits

WorkloadPermit::WorkloadPermit(std::shared_ptr<WorkloadGate> gate, std::uint64_t ticket)
    : gate_(std::move(gate)), ticket_(ticket) {}

WorkloadPermit::WorkloadPermit(WorkloadPermit&& other) noexcept
    : gate_(std::move(other.gate_)), ticket_(std::exchange(other.ticket_, 0)) {}

WorkloadPermit& WorkloadPermit::operator=(WorkloadPermit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
    ticket_ = std::exchange(other.ticket_, 0);
  }
  return *this;
}

WorkloadPermit::~WorkloadPermit() { release(); }

void WorkloadPermit::release() {
  if (auto gate = std::move(gate_)) gate->notify(ticket_);
}

// ---------------------------------------------------------------------------
// The gate

WorkloadGate::WorkloadGate(Key, LiveWorkSource live_work) : live_work_(std::move(live_work)) {}

std::shared_ptr<WorkloadGate> WorkloadGate::create(LiveWorkSource live_work) {
  return std::make_shared<WorkloadGate>(Key{}, std::move(live_work));
}

void WorkloadGate::wake_all_locked() {
  ++generation_;
  changed_.notify_all();
}

void WorkloadGate::allow(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const QueueEntry& e) { return e.ticket == ticket; });
  if (it != queue_.end()) {
    QueueEntry entry = std::move(*it);
    queue_.erase(it);
    entry.allowed = true;
    queue_.push_front(std::move(entry));
  }
  wake_all_locked();
}

void WorkloadGate::set_streaming(bool streaming) {
  std::lock_guard lock(mutex_);
  if (streaming_ == streaming) return;
  streaming_ = streaming;
  wake_all_locked();
}

bool WorkloadGate::is_streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

std::vector<QueueEntry> WorkloadGate::queue() const {
  std::lock_guard lock(mutex_);
  return {queue_.begin(), queue_.end()};
}

void WorkloadGate::notify(std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  if (holder_ && holder_->ticket == ticket) holder_.reset();
  wake_all_locked();
}

Result<WorkloadPermit> WorkloadGate::acquire(const std::shared_ptr<blocking::JobState>& job, std::string_view label,
                                             const blocking::CancelToken& token) {
  std::shared_ptr<WorkloadGate> gate = job ? job->gate() : nullptr;
  if (!gate) return WorkloadPermit{};
  return gate->wait_for_turn(*job, label, token);
}

Result<WorkloadPermit> WorkloadGate::wait_for_turn(blocking::JobState& job, std::string_view label,
                                                   const blocking::CancelToken& token) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  // A step that holds the permit and reaches the gate again (a file action
  // whose provider waits itself) must not wait for itself.
  if (holder_ && holder_->thread == me) return WorkloadPermit{};

  const std::uint64_t ticket = ++last_ticket_;
  queue_.push_back(QueueEntry{std::string(label), {}, ticket, false});
  auto find_entry = [&] {
    return std::find_if(queue_.begin(), queue_.end(), [&](const QueueEntry& e) { return e.ticket == ticket; });
  };
  auto drop_entry = [&] {
    std::erase_if(queue_, [&](const QueueEntry& e) { return e.ticket == ticket; });
    wake_all_locked();
  };
  // An exception from the live-work source or the job state must not leave
  // an entry behind that would hold every later step.
  struct DropOnUnwind {
    decltype(drop_entry)& drop;
    std::unique_lock<std::mutex>& lock;
    bool armed = true;
    ~DropOnUnwind() {
      if (!armed) return;
      if (!lock.owns_lock()) lock.lock();
      drop();
    }
  } guard{drop_entry, lock};

  std::optional<std::string> saved_text;
  auto give_up = [&]() -> Result<WorkloadPermit> {
    guard.armed = false;
    drop_entry();
    job.set_waiting(false);
    return cancelled();
  };

  for (;;) {
    if (token.is_cancelled()) return give_up();
    lock.unlock();
    std::vector<std::string> live = live_work_ ? live_work_() : std::vector<std::string>{};
    lock.lock();
    if (token.is_cancelled()) return give_up();

    auto it = find_entry();
    if (it == queue_.end()) {
      // Only this call removes its entry; put it back should that ever fail.
      queue_.push_back(QueueEntry{std::string(label), {}, ticket, false});
      it = std::prev(queue_.end());
    }
    const bool at_front = it == queue_.begin();
    bool may_go = false;
    std::string reason;
    if (it->allowed) {
      may_go = !holder_ && at_front;
      if (!may_go) reason = "Another offline file or step is running";
    } else if (streaming_) {
      reason = "Streaming mode is holding offline work";
    } else {
      may_go = !holder_ && at_front && live.empty();
      if (!may_go) {
        if (!live.empty()) {
          reason = "Live work: ";
          for (std::size_t i = 0; i < live.size(); ++i) {
            if (i > 0) reason += ", ";
            reason += live[i];
          }
        } else {
          reason = "Another offline file or step is running";
        }
      }
    }

    if (may_go) {
      guard.armed = false;
      queue_.erase(it);
      holder_ = Holder{ticket, me};
      if (saved_text) job.set_progress(std::nullopt, *saved_text);
      job.set_waiting(false);
      return WorkloadPermit(shared_from_this(), ticket);
    }

    it->status = reason;
    if (!saved_text) saved_text = job.status().text;
    job.set_progress(std::nullopt, "Waiting: " + reason + ". See Activity to run now.");
    job.set_waiting(true);
    const std::uint32_t seen = generation_;
    changed_.wait_for(lock, poll_interval, [&] { return generation_ != seen; });
  }
}

}  // namespace core::workload
