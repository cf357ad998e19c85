// The chat service: one per program, started and stopped any number of
// times. A run owns the overlay server's listener, a moderation worker, the
// server's thread and one reader thread per enabled channel, all sharing one
// `runtime::Shared` record; the chat state belongs to the service and
// outlives runs. The service is also the "chat/" control provider, and it
// stops itself when its last handle goes away.
//
// Locks: the start/stop lock is held for one whole start or stop; the state
// lock only to read or swap the running slot (never while waiting). Any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/config.hpp"
#include "chat/runtime.hpp"
#include "core/controls.hpp"
#include "net/server.hpp"

namespace chat {

class ChatService : public core::controls::ControlProvider {
 public:
  explicit ChatService(std::filesystem::path data_dir);
  ~ChatService() override;
  ChatService(const ChatService&) = delete;
  ChatService& operator=(const ChatService&) = delete;

  // Validates, checks every enabled channel's sign-in, binds the listener
  // and starts the threads. Success at once when already running.
  core::Status start(Config settings);
  // Returns once every thread of the run has ended; then the state is cleared.
  void stop();
  // The bound address ("127.0.0.1:4480") while running.
  std::optional<std::string> status() const;

  const std::shared_ptr<runtime::ChatState>& state() const { return state_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The running run's shared record, read under the state lock (for Save,
  // which replaces the live look, and the send job); null when stopped.
  std::shared_ptr<runtime::Shared> running() const;
  // Under the state lock: the live look of a running run is replaced.
  void apply_live_settings(const Config& settings);

  // "chat/": start (from chat.json) and stop.
  std::string prefix() override { return "chat/"; }
  std::vector<core::controls::ControlInfo> controls() override;
  std::optional<core::controls::ControlState> control_state(std::string_view id) override;
  core::Status run_control(std::string_view id) override;

 private:
  struct Run {
    std::vector<std::thread> threads;  // moderation, readers (the server has its own)
    std::unique_ptr<net::Server> server;
    std::string status;
    std::shared_ptr<runtime::Shared> shared;
  };

  const std::filesystem::path data_dir_;
  const std::shared_ptr<runtime::ChatState> state_ = std::make_shared<runtime::ChatState>();
  std::mutex start_stop_;
  mutable std::mutex state_mutex_;
  std::unique_ptr<Run> running_;
};

}  // namespace chat
