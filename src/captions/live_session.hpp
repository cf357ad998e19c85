// The shared state of one live captions mode (microphone or application
// captions) for the whole program run: the running session, its status text,
// language switches, notices, glossary copy, the pause flag and the followed
// input's gate. The tab, the controls and the session's threads all use it;
// each field has its own lock, held only to copy or replace it, and the
// flags are atomics. Starts and stops of one mode take `start_lock` and so
// never overlap.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "captions/mute.hpp"
#include "captions/settings.hpp"
#include "captions/translator.hpp"
#include "core/blocking.hpp"
#include "core/obs_settings.hpp"
#include "media/capture.hpp"
#include "obs/shared.hpp"

namespace captions::live {

using Flag = std::shared_ptr<std::atomic<bool>>;

struct LanguageSwitch {
  std::string language;
  Flag enabled;
};

// Starts one of a session's threads, or says why it could not.
using ThreadStarter = std::function<core::Result<std::thread>(std::function<void()> body)>;
// A new thread with the default stack size; the system's refusal as a sentence.
core::Result<std::thread> start_thread(std::function<void()> body);

// What the program gives every start of the mode.
struct Environment {
  std::filesystem::path data_dir;  // models in "<data>/models"; FFmpeg's saved folder in its media.json
  obs::SettingsLoader obs_settings;
  std::shared_ptr<const core::obs_settings::ObsUse> obs_use;
  translate::TranslatorsFactory translators;  // none: translated outputs cannot start
  ThreadStarter threads = start_thread;
};

// A running session's handles; the session has ended once `ended` is set.
struct RunningSession {
  core::blocking::CancelToken stop;
  std::shared_ptr<media::capture::CaptureHandle> source;
  std::thread transcription;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

class LiveSession {
 public:
  LiveSession(bool application, Environment environment);
  ~LiveSession();
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  bool application() const { return application_; }
  const Environment& environment() const { return environment_; }
  // "captions-live/" or "captions-app/".
  std::string_view control_prefix() const;

  void stop();
  void stop_unlocked();
  bool is_running();

  std::string message();
  void set_message(std::string text);
  void set_stopped() { set_message("Stopped"); }

  std::string translation_status();
  void set_translation_status(std::string text);

  std::vector<std::pair<std::string, std::string>> current_texts();
  void set_current_text(std::string_view language, std::string_view text);

  std::vector<std::string> notices();
  void push_notice(std::string text);
  void clear_notices();

  std::vector<LanguageSwitch> switches();
  void retain_outputs(const std::vector<Output>& outputs);
  // The switch flag of `language`, if there is one.
  Flag switch_flag(std::string_view language);

  std::vector<Term> glossary();
  void set_glossary(const std::vector<Term>& terms);

  bool paused() const { return paused_->load(std::memory_order_relaxed); }
  void set_paused(bool paused) { paused_->store(paused, std::memory_order_relaxed); }
  const Flag& pause_flag() const { return paused_; }
  const std::shared_ptr<mute::InputGate>& gate() const { return gate_; }

  std::mutex& start_lock() { return start_lock_; }
  void set_running(RunningSession running);

 private:
  const bool application_;
  const Environment environment_;
  Flag paused_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<mute::InputGate> gate_ = std::make_shared<mute::InputGate>();
  std::mutex running_mutex_;
  std::optional<RunningSession> running_;
  std::mutex message_mutex_;
  std::string message_ = "Stopped";
  std::mutex translation_mutex_;
  std::string translation_status_;
  std::mutex texts_mutex_;
  std::vector<std::pair<std::string, std::string>> current_texts_;
  std::mutex switches_mutex_;
  std::vector<LanguageSwitch> switches_;
  std::mutex notices_mutex_;
  std::vector<std::string> notices_;
  std::mutex glossary_mutex_;
  std::vector<Term> glossary_;
  std::mutex start_lock_;
};

// Sets the text as the job's progress text and as the session's status.
void report_step(core::blocking::JobState& job, LiveSession& session, std::string text);

}  // namespace captions::live
