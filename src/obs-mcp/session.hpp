// The OBS agent server's one shared session: the settings and permissions
// (refreshed when their files change), the single OBS connection (opened on
// demand, reused, opened again once closed or when its settings changed),
// the event buffer and level meters fed by that connection, the protocol
// reference cache and the call log.
//
// Threads: tool calls run on worker threads and share the session. The
// settings lock is held through a connection attempt (so at most one is
// under way and other calls that need OBS or the permissions wait for it),
// always before the meter store's lock, never after. The connection's reader
// thread feeds the event buffer and the meter store, each under its own lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/mcp_log.hpp"
#include "core/result.hpp"
#include "obs-mcp/config.hpp"
#include "obs-mcp/docs.hpp"
#include "obs/client.hpp"

namespace obs_mcp::session {

using Json = nlohmann::json;

inline constexpr std::uint32_t kEventSubscriptions = 0xFFF;
inline constexpr std::uint32_t kEventSubscriptionsWithMeters = 0x10FFF;
inline constexpr std::size_t kEventBufferSize = 500;
inline constexpr auto kConnectTimeout = std::chrono::seconds(5);

// One open OBS connection with what GetVersion told about it; never changed.
struct Connection {
  std::shared_ptr<obs::Client> client;
  std::set<std::string> available_requests;
  std::vector<std::string> image_formats;  // in OBS's order
  std::string platform;
  std::string obs_version;        // the Hello's, else GetVersion's obsVersion
  std::string websocket_version;  // the Hello's, else GetVersion's obsWebSocketVersion
};

struct BufferedEvent {
  std::string type;
  Json data;
  std::uint64_t seq = 0;
  std::uint64_t time_ms = 0;  // since 1970
};

// The last 500 OBS events (volume meters never), numbered from 1 for the
// life of the process. Readers hold `mutex` while they look and copy, and
// wait on `changed`, which is raised after every append.
struct EventBuffer {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t newest = 0;
  std::deque<BufferedEvent> records;

  void append(std::string type, Json data, std::uint64_t time_ms);
};

struct MeterStats {
  double peak = 0;
  double input_peak = 0;
  double magnitude_sum = 0;
  std::uint32_t samples = 0;
};
using MeterReadings = std::map<std::string, MeterStats>;

// Level measurements of obs_audio. Volume-meter events are asked of OBS only
// while at least one measurement runs.
class MeterStore {
 public:
  // Registers a measurement (switching OBS's volume-meter events on when it
  // is the first); failure: the OBS client's error text.
  core::Result<std::uint64_t> start(const obs::Client& client);
  // Ends a measurement and gives its readings (empty for an unknown ticket);
  // switches the events off when none runs any more (failures ignored).
  MeterReadings finish(const obs::Client& client, std::uint64_t ticket);
  bool running();
  // One InputVolumeMeters event's data, added to every running measurement.
  void accumulate(const Json& data);

 private:
  // Meter events are added on the OBS connection's own thread, which also
  // completes our sends: `mutex_` is never held across a send, or that
  // thread would wait for the lock while the send waits for that thread.
  std::mutex mutex_;
  // Keeps the subscription changes in the order the measurements made them.
  std::mutex subscription_mutex_;
  std::map<std::uint64_t, MeterReadings> measurements_;
  std::uint64_t counter_ = 0;
};

// Feeds one OBS event: volume meters to the meter store, the rest to the buffer.
void record_event(EventBuffer& events, MeterStore& meters, std::string type, Json data);

class Session {
 public:
  // `settings_path`: the permissions file; obs.json, obs-mcp.log and the
  // folder "cache" are looked for beside it.
  explicit Session(std::filesystem::path settings_path, docs::Source reference_source = {});

  const std::filesystem::path& settings_path() const { return settings_path_; }
  std::filesystem::path settings_folder() const;

  // The open connection (connecting when needed), or the sentence why not.
  core::Result<std::shared_ptr<const Connection>> client();
  // The permissions as freshly read, or the settings file's failure.
  core::Result<Config> permissions();

  EventBuffer& events() { return *events_; }
  MeterStore& meters() { return *meters_; }
  docs::ReferenceCache& references() { return references_; }
  core::mcp::CallLog& call_log() { return call_log_; }

 private:
  std::filesystem::path settings_path_;
  std::mutex settings_mutex_;
  config::SettingsState state_;
  std::shared_ptr<EventBuffer> events_ = std::make_shared<EventBuffer>();
  std::shared_ptr<MeterStore> meters_ = std::make_shared<MeterStore>();
  docs::ReferenceCache references_;
  core::mcp::CallLog call_log_;
};

// The settings folder of a permissions file path ("." when it has none).
std::filesystem::path folder_of(const std::filesystem::path& settings_path);

}  // namespace obs_mcp::session
