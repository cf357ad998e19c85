#include "captions/live_session.hpp"

#include <algorithm>
#include <system_error>

namespace captions::live {

LiveSession::LiveSession(bool application, Environment environment)
    : application_(application), environment_(std::move(environment)) {
  retain_outputs(LiveCaptionSettings{}.outputs);
}

LiveSession::~LiveSession() { stop(); }

std::string_view LiveSession::control_prefix() const { return application_ ? "captions-app/" : "captions-live/"; }

void LiveSession::stop() {
  std::lock_guard lock(start_lock_);
  stop_unlocked();
}

void LiveSession::stop_unlocked() {
  std::optional<RunningSession> running;
  {
    std::lock_guard lock(running_mutex_);
    running.swap(running_);
  }
  if (running) {
    running->stop.cancel();
    if (running->source) running->source->stop();
    if (running->transcription.joinable()) {
      // The loop's own last hold on the session may end it on that thread.
      if (running->transcription.get_id() == std::this_thread::get_id()) {
        running->transcription.detach();
      } else {
        running->transcription.join();
      }
    }
    if (running->source) {
      running->source->stop();
      running->source.reset();
    }
  }
  gate_->set_reason(std::nullopt);
  set_stopped();
  set_translation_status("");
  std::lock_guard lock(texts_mutex_);
  current_texts_.clear();
}

bool LiveSession::is_running() {
  std::lock_guard lock(running_mutex_);
  return running_ && !running_->stop.is_cancelled() && !running_->ended->load();
}

void LiveSession::set_running(RunningSession running) {
  std::lock_guard lock(running_mutex_);
  running_ = std::move(running);
}

std::string LiveSession::message() {
  std::lock_guard lock(message_mutex_);
  return message_;
}

void LiveSession::set_message(std::string text) {
  std::lock_guard lock(message_mutex_);
  message_ = std::move(text);
}

std::string LiveSession::translation_status() {
  std::lock_guard lock(translation_mutex_);
  return translation_status_;
}

void LiveSession::set_translation_status(std::string text) {
  std::lock_guard lock(translation_mutex_);
  translation_status_ = std::move(text);
}

std::vector<std::pair<std::string, std::string>> LiveSession::current_texts() {
  std::lock_guard lock(texts_mutex_);
  return current_texts_;
}

void LiveSession::set_current_text(std::string_view language, std::string_view text) {
  std::lock_guard lock(texts_mutex_);
  for (auto& [code, shown] : current_texts_) {
    if (code == language) {
      shown = std::string(text);
      return;
    }
  }
  current_texts_.emplace_back(std::string(language), std::string(text));
}

std::vector<std::string> LiveSession::notices() {
  std::lock_guard lock(notices_mutex_);
  return notices_;
}

void LiveSession::push_notice(std::string text) {
  std::lock_guard lock(notices_mutex_);
  if (notices_.size() >= 5) notices_.erase(notices_.begin());
  notices_.push_back(std::move(text));
}

void LiveSession::clear_notices() {
  std::lock_guard lock(notices_mutex_);
  notices_.clear();
}

std::vector<LanguageSwitch> LiveSession::switches() {
  std::lock_guard lock(switches_mutex_);
  return switches_;
}

void LiveSession::retain_outputs(const std::vector<Output>& outputs) {
  std::lock_guard lock(switches_mutex_);
  std::erase_if(switches_, [&](const LanguageSwitch& s) {
    return std::none_of(outputs.begin(), outputs.end(), [&](const Output& o) { return o.language == s.language; });
  });
  for (const Output& output : outputs) {
    auto it = std::find_if(switches_.begin(), switches_.end(),
                           [&](const LanguageSwitch& s) { return s.language == output.language; });
    if (it != switches_.end()) {
      it->enabled->store(output.enabled);
    } else {
      switches_.push_back(LanguageSwitch{output.language, std::make_shared<std::atomic<bool>>(output.enabled)});
    }
  }
}

Flag LiveSession::switch_flag(std::string_view language) {
  std::lock_guard lock(switches_mutex_);
  for (const auto& s : switches_) {
    if (s.language == language) return s.enabled;
  }
  return nullptr;
}

std::vector<Term> LiveSession::glossary() {
  std::lock_guard lock(glossary_mutex_);
  return glossary_;
}

void LiveSession::set_glossary(const std::vector<Term>& terms) {
  std::lock_guard lock(glossary_mutex_);
  if (glossary_ != terms) glossary_ = terms;
}

core::Result<std::thread> start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return core::fail(e.code().message());
  }
}

void report_step(core::blocking::JobState& job, LiveSession& session, std::string text) {
  job.set_progress(std::nullopt, text);
  session.set_message(std::move(text));
}

}  // namespace captions::live
