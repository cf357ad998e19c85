#include "chat/service.hpp"

#include "chat/kick.hpp"
#include "chat/oauth.hpp"
#include "chat/server.hpp"
#include "chat/twitch_chat.hpp"
#include "core/credentials.hpp"

namespace chat {

namespace runtime {

void read_youtube(const Source& source, const std::shared_ptr<Shared>& shared);

void run_reader(Source source, std::shared_ptr<Shared> shared) {
  switch (source.platform) {
    case Platform::twitch: twitch_chat::run_reader(source, shared); break;
    case Platform::youtube: read_youtube(source, shared); break;
    case Platform::kick: kick::read_kick(source, shared); break;
  }
}

}  // namespace runtime

ChatService::ChatService(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

ChatService::~ChatService() { stop(); }

core::Status ChatService::start(Config settings) {
  std::lock_guard start_stop(start_stop_);
  if (status()) return {};
  for (Source& source : settings.sources) source.client_id = oauth::client_id_for(data_dir_, source);
  if (auto problem = settings.validate()) return core::fail(*problem);
  for (const Source& source : settings.sources) {
    if (!source.enabled) continue;
    if (source.platform == Platform::kick && !settings.kick_broker.empty()) {
      if (auto token = core::credentials::unprotect(data_dir_, "chat_broker_token"); !token) {
        return core::fail(token.error());
      }
    } else if (auto token = oauth::provider_tokens(data_dir_, source); !token) {
      return core::fail(token.error());
    }
  }
  const auto listen = parse_listen(settings.listen);
  if (!listen) return core::fail("Cannot bind chat listener; choose a free port");
  auto run = std::make_unique<Run>();
  run->shared = std::make_shared<runtime::Shared>(data_dir_, settings, state_);
  run->server = server::make(run->shared, *listen);
  if (!run->server->bind()) return core::fail("Cannot bind chat listener; choose a free port");
  run->status = listen->v6 ? "[" + listen->address + "]:" + std::to_string(run->server->port())
                           : listen->address + ":" + std::to_string(run->server->port());

  state_->reset();
  const auto abandon = [&](Run& partial) {
    partial.shared->stop.store(true);
    for (std::thread& t : partial.threads) t.join();
    partial.server->stop();
    state_->reset();
  };
  try {
    run->threads.emplace_back([shared = run->shared] { runtime::run_moderation(shared); });
    if (!run->server->start()) {
      abandon(*run);
      return core::fail("Cannot bind chat listener; choose a free port");
    }
    for (const Source& source : settings.sources) {
      if (!source.enabled) continue;
      run->threads.emplace_back([source, shared = run->shared] { runtime::run_reader(source, shared); });
    }
  } catch (const std::system_error&) {
    abandon(*run);
    return core::fail("Cannot start chat threads");
  }
  std::lock_guard lock(state_mutex_);
  running_ = std::move(run);
  return {};
}

void ChatService::stop() {
  std::lock_guard start_stop(start_stop_);
  std::unique_ptr<Run> run;
  {
    std::lock_guard lock(state_mutex_);
    run = std::move(running_);
  }
  if (!run) return;
  run->shared->stop.store(true);
  // The moderation worker first, then the server, then the readers.
  if (!run->threads.empty()) run->threads.front().join();
  run->server->stop();
  for (std::size_t i = 1; i < run->threads.size(); ++i) run->threads[i].join();
  run.reset();
  state_->reset();
}

std::optional<std::string> ChatService::status() const {
  std::lock_guard lock(state_mutex_);
  if (!running_) return std::nullopt;
  return running_->status;
}

std::shared_ptr<runtime::Shared> ChatService::running() const {
  std::lock_guard lock(state_mutex_);
  return running_ ? running_->shared : nullptr;
}

void ChatService::apply_live_settings(const Config& settings) {
  std::lock_guard lock(state_mutex_);
  if (running_) running_->shared->replace_live_settings(settings);
}

std::vector<core::controls::ControlInfo> ChatService::controls() {
  return {{"chat/start", "Chat", "start"}, {"chat/stop", "Chat", "stop"}};
}

std::optional<core::controls::ControlState> ChatService::control_state(std::string_view id) {
  if (id != "chat/start" && id != "chat/stop") return std::nullopt;
  const bool running = status().has_value();
  return core::controls::ControlState{running ? "Running" : "Stopped", running};
}

core::Status ChatService::run_control(std::string_view id) {
  if (id == "chat/stop") {
    stop();
    return {};
  }
  if (id == "chat/start") {
    auto settings = Config::load(data_dir_);
    if (!settings) return core::fail(settings.error());
    return start(std::move(*settings));
  }
  return core::fail("Unknown Chat control");
}

}  // namespace chat
