// Caption text in OBS text sources: which inputs count as text sources, the
// listing of them for the tab's pickers, a caption output bound to one text
// source that never writes over an edit made in OBS, and the 5-second preview
// of a sample caption. Every request waits at most 5 seconds. The jobs open
// their own OBS connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "obs/client.hpp"
#include "obs/shared.hpp"

namespace captions {

// The five text input kinds, in the order of preference for a new source.
bool is_text_source_kind(std::string_view kind);

// At most 128 bytes and no control character (C0, DEL, C1); "" passes.
bool usable_text_source_name(std::string_view name);

// One request with a 5-second time-out; an OBS failure becomes its sentence.
core::Result<obs::Json> obs_request(const obs::Client& client, std::string_view request_type, obs::Json data);

// How a job reaches OBS: a fresh slot that follows the Use OBS switch.
struct ObsAccess {
  obs::SettingsLoader settings;
  std::shared_ptr<const core::obs_settings::ObsUse> use;
  core::Result<std::shared_ptr<obs::Client>> connect() const;
};

class ObsTextSource {
 public:
  // Takes the source over, remembering its text. Failures: "Invalid OBS text
  // source", OBS's sentence, "\"<name>\" is not an OBS text source", "Turn off
  // Read from file on \"<name>\" in OBS".
  static core::Result<ObsTextSource> open(std::string name, std::shared_ptr<obs::Client> client);

  // Writes `text` unless the source was changed in OBS since this program
  // last wrote it: "OBS text source settings changed. Preview or captions
  // stopped to preserve them." or "OBS text source was edited. Live captions
  // stopped to preserve the edit."; nothing is written then.
  core::Status write(std::string_view text);

  const std::string& name() const { return name_; }
  const std::string& original_text() const { return original_text_; }
  const std::string& last_written() const { return last_written_; }

 private:
  std::string name_;
  std::string original_text_;
  std::string last_written_;
  std::shared_ptr<obs::Client> client_;
};

// The text sources of OBS: names sorted by bytes, each once, at most 128.
core::Result<std::vector<std::string>> list_text_sources_job(const ObsAccess& obs);

// Shows `sample` in the source for 5 seconds, then puts its text back (also
// when cancelled). Ends with the step "Preview finished. Original OBS text
// restored." or "cancelled".
core::Status preview_in_obs_job(const ObsAccess& obs, std::string name, std::string sample,
                                core::blocking::JobState& job, const core::blocking::CancelToken& cancel,
                                std::chrono::milliseconds length = std::chrono::seconds(5));

// The sample caption of a language's previews.
std::string sample_caption(std::string_view language);

}  // namespace captions
