#include "relay/shared.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/time.hpp"
#include "relay/socket.hpp"

namespace relay {

void Log::push(std::string_view text) {
  std::string line = core::time::format_file_time(core::time::now_file_time()) + " " + std::string(text);
  std::lock_guard lock(mutex_);
  while (lines_.size() >= kMaxLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> Log::lines() const {
  std::lock_guard lock(mutex_);
  return {lines_.begin(), lines_.end()};
}

LogSink sink_into(std::shared_ptr<Log> log) {
  return std::make_shared<const std::function<void(const std::string&)>>(
      [log = std::move(log)](const std::string& line) { log->push(line); });
}

Shared::Shared(Config c, LogSink sink, std::filesystem::path dir)
    : config(std::move(c)), data_dir(std::move(dir)), secrets(collect_secrets(config)), sink_(std::move(sink)) {}

Shared::~Shared() {
  std::lock_guard lock(registry_mutex_);
  for (auto& [id, fd] : registry_) ::close(fd);
  registry_.clear();
}

std::string Shared::mask(std::string_view text) const { return mask_keys(text, secrets); }

void Shared::log(std::string_view text) const {
  if (sink_ && *sink_) (*sink_)(mask(text));
}

Shared::Registration& Shared::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    release();
    shared_ = std::move(o.shared_);
    id_ = o.id_;
  }
  return *this;
}

void Shared::Registration::release() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->registry_mutex_);
    auto& r = shared_->registry_;
    for (auto& [id, fd] : r)
      if (id == id_) ::close(fd);
    std::erase_if(r, [&](const auto& entry) { return entry.first == id_; });
  }
  shared_.reset();
}

Shared::Registration Shared::register_connection(int fd) {
  const std::uint64_t id = next_id_.fetch_add(1);
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy >= 0) {
    std::lock_guard lock(registry_mutex_);
    registry_.emplace_back(id, copy);
  }
  return Registration(shared_from_this(), id);
}

void Shared::shutdown_connections() {
  std::lock_guard lock(registry_mutex_);
  for (auto& [id, fd] : registry_) ::shutdown(fd, SHUT_RDWR);
}

void Output::set_phase(OutputPhase phase, Clock::time_point at) {
  std::lock_guard lock(mutex);
  status.phase = phase;
  status.phase_at = at;
}

core::Result<RelayThread> start_thread(std::string name, std::function<void()> body) {
  RelayThread t;
  try {
    t.thread = std::thread([name = std::move(name), body = std::move(body), done = t.done] {
      name_this_thread(name);
      try {
        body();
      } catch (...) {
        // A failure a thread ended with is dropped at the join.
      }
      done->store(true);
    });
  } catch (const std::system_error& e) {
    return core::fail(std::string("cannot start a thread: ") + e.code().message());
  }
  return t;
}

RunningRelay::~RunningRelay() { stop(std::chrono::seconds(2)); }

void RunningRelay::stop(std::chrono::seconds grace) {
  if (threads_.empty()) return;
  shared_->stop.store(true);
  shared_->ingest_hub->close();
  for (const auto& output : outputs_) output->subscriber->wake();
  auto all_done = [&] {
    return std::all_of(threads_.begin(), threads_.end(), [](const RelayThread& t) { return t.done->load(); });
  };
  auto wait_until = [&](Clock::time_point deadline) {
    while (!all_done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  wait_until(Clock::now() + grace);
  if (!all_done()) {
    shared_->shutdown_connections();
    wait_until(Clock::now() + std::chrono::seconds(1));
  }
  for (RelayThread& t : threads_) {
    if (t.done->load()) {
      if (t.thread.joinable()) t.thread.join();
    } else if (t.thread.joinable()) {
      t.thread.detach();
    }
  }
  threads_.clear();
  shared_->log("stopped");
}

}  // namespace relay
