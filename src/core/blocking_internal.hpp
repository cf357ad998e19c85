// The channel's workings behind core/blocking.hpp. Not part of its API;
// included by core/blocking.hpp only.
#pragma once

namespace core::blocking {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
Sender<T>::Sender(const Sender& other) : core_(other.core_) {
  if (core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
}

template <class T>
bool Sender<T>::send(T value) {
  if (!core_) return false;
  std::unique_lock lock(core_->mutex);
  core_->writable.wait(lock, [&] {
    return !core_->receiver_alive || core_->capacity == 0 || core_->items.size() < core_->capacity;
  });
  if (!core_->receiver_alive) return false;
  core_->items.push_back(std::move(value));
  core_->readable.notify_one();
  return true;
}

template <class T>
void Sender<T>::close() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    if (--core_->senders == 0) core_->readable.notify_all();
  }
  core_.reset();
}

template <class T>
Receiver<T>& Receiver<T>::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

template <class T>
std::expected<T, RecvError> Receiver<T>::recv_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(core_->mutex);
  const bool ready =
      core_->readable.wait_until(lock, deadline, [&] { return !core_->items.empty() || core_->senders == 0; });
  if (!ready) return std::unexpected(RecvError::timeout);
  return take(lock);
}

template <class T>
std::expected<T, RecvError> Receiver<T>::recv() {
  std::unique_lock lock(core_->mutex);
  core_->readable.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
  return take(lock);
}

template <class T>
std::expected<T, RecvError> Receiver<T>::take(std::unique_lock<std::mutex>&) {
  if (core_->items.empty()) return std::unexpected(RecvError::disconnected);
  T value = std::move(core_->items.front());
  core_->items.pop_front();
  core_->writable.notify_one();
  return value;
}

template <class T>
void Receiver<T>::close() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->receiver_alive = false;
  core_->items.clear();
  core_->writable.notify_all();
}

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  core->capacity = capacity;
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace core::blocking
