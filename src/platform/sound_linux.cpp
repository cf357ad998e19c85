#include "platform/sound.hpp"

#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <deque>
#include <map>
#include <string_view>
#include <utility>

#include "platform/system.hpp"

namespace platform::sound {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a monitored stream that has gone quiet holds back the others, so
// that streams playing together stay in step; a paused one is then left out.
constexpr milliseconds quiet_hold{150};
// Delivery size asked of the server: 20 ms of 48 kHz stereo float.
constexpr std::uint32_t fragment_bytes = 48'000 / 50 * 8;
// How often a monitor that ended without delivering anything is started again.
constexpr int max_restarts = 3;

std::string seconds_text(milliseconds limit) {
  const auto whole = (limit.count() + 999) / 1000;
  return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

// A main loop and its context, freed together. Every call on them happens on
// the owning thread, inside `iterate`.
struct Connection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (context != nullptr) {
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_mainloop_free(loop);
  }

  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

  // One pass of the loop, waiting at most until `deadline`; false once it
  // has passed or the loop broke.
  bool iterate(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    return pa_mainloop_dispatch(loop) >= 0;
  }
};

enum class ConnectResult { ready, refused, timed_out };

// Connects without ever starting a server of its own.
ConnectResult connect(Connection& c, Clock::time_point deadline) {
  c.loop = pa_mainloop_new();
  if (c.loop == nullptr) return ConnectResult::refused;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "kivo-tools");
  c.context = pa_context_new_with_proplist(pa_mainloop_get_api(c.loop), "kivo-tools", props);
  pa_proplist_free(props);
  if (c.context == nullptr) return ConnectResult::refused;
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return ConnectResult::refused;
  for (;;) {
    switch (pa_context_get_state(c.context)) {
      case PA_CONTEXT_READY:
        return ConnectResult::ready;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        return ConnectResult::refused;
      default:
        break;
    }
    if (!c.iterate(deadline)) return ConnectResult::timed_out;
  }
}

// Runs the loop until the operation is done or the deadline passes.
bool finish(Connection& c, pa_operation* op, Clock::time_point deadline) {
  if (op == nullptr) return false;
  bool done = false;
  for (;;) {
    if (pa_operation_get_state(op) != PA_OPERATION_RUNNING) {
      done = pa_operation_get_state(op) == PA_OPERATION_DONE;
      break;
    }
    if (pa_context_get_state(c.context) != PA_CONTEXT_READY) break;
    if (!c.iterate(deadline)) break;
  }
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

std::optional<std::uint32_t> parse_pid(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view s(text);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value == 0) return std::nullopt;
  return value;
}

// Whether `pid` is `root` or one of its descendants now.
bool in_tree(std::uint32_t pid, std::uint32_t root) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == root) return true;
    auto parent = system::parent_process_id(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return pid == root;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sources

std::expected<std::vector<Source>, std::string> list_sources(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Connection c;
  switch (connect(c, deadline)) {
    case ConnectResult::ready:
      break;
    case ConnectResult::refused:
      return std::unexpected("no sound server is running (" +
                             (c.context != nullptr ? c.error_text() : std::string("out of memory")) + ")");
    case ConnectResult::timed_out:
      return std::unexpected("the sound server did not answer within " + seconds_text(limit));
  }
  std::vector<Source> sources;
  auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
    if (eol != 0 || info == nullptr) return;
    auto* list = static_cast<std::vector<Source>*>(user);
    list->push_back(Source{info->name != nullptr ? info->name : "",
                           info->description != nullptr ? info->description : "",
                           info->monitor_of_sink != PA_INVALID_INDEX});
  };
  if (!finish(c, pa_context_get_source_info_list(c.context, on_source, &sources), deadline)) {
    if (pa_context_get_state(c.context) != PA_CONTEXT_READY) return std::unexpected("the sound server went away (" + c.error_text() + ")");
    return std::unexpected("the sound server did not answer within " + seconds_text(limit));
  }
  return sources;
}

SourceWatchEnd watch_source(const std::string& name, const std::atomic<bool>& stop, milliseconds connect_limit) {
  const auto deadline = Clock::now() + connect_limit;
  Connection c;
  if (connect(c, deadline) != ConnectResult::ready) return SourceWatchEnd::no_server;
  struct Watch {
    std::uint32_t index = PA_INVALID_INDEX;
    bool gone = false;
  } watch;
  pa_context_set_subscribe_callback(
      c.context,
      [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
        auto* w = static_cast<Watch*>(user);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE && index == w->index) {
          w->gone = true;
        }
      },
      &watch);
  // Subscribe first, then look the source up: a removal in between is seen
  // either as a missing source or as the event.
  if (!finish(c, pa_context_subscribe(c.context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr), deadline)) {
    return SourceWatchEnd::no_server;
  }
  auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
    if (eol != 0 || info == nullptr) return;
    static_cast<Watch*>(user)->index = info->index;
  };
  const bool answered = finish(c, pa_context_get_source_info_by_name(c.context, name.c_str(), on_source, &watch), deadline);
  if (pa_context_get_state(c.context) != PA_CONTEXT_READY) return SourceWatchEnd::no_server;
  if (!answered) return SourceWatchEnd::no_server;  // no answer in time: leave the capture be
  if (watch.index == PA_INVALID_INDEX) return SourceWatchEnd::gone;
  while (!stop.load()) {
    if (watch.gone) return SourceWatchEnd::gone;
    if (pa_context_get_state(c.context) != PA_CONTEXT_READY) return SourceWatchEnd::no_server;
    c.iterate(Clock::now() + milliseconds(100));
  }
  return SourceWatchEnd::stopped;
}

// ---------------------------------------------------------------------------
// One process tree's playback

struct ProcessLoopback::State {
  // One monitored playback stream.
  struct Monitor {
    pa_stream* stream = nullptr;
    std::deque<float> pending;  // interleaved frames not yet handed over
    Clock::time_point last_data = Clock::now();
    bool ended = false;         // the server ended it (the stream went away or moved)
    State* owner = nullptr;
    std::uint32_t index = 0;    // the playback stream's
  };

  Connection connection;
  std::uint32_t pid = 0;
  int pidfd = -1;
  pa_io_event* pid_event = nullptr;
  bool process_ended = false;
  std::map<std::uint32_t, Monitor> monitors;  // by the playback stream's index
  // Monitors started per playback stream since it last gave a frame: bounded,
  // so a stream the server will not monitor is not asked for again and again.
  std::map<std::uint32_t, int> starts_without_sound;
  std::string broken;                         // why the connection failed, once it did

  ~State() {
    for (auto& [index, m] : monitors) release(m);
    if (pid_event != nullptr) pa_mainloop_get_api(connection.loop)->io_free(pid_event);
    if (pidfd >= 0) ::close(pidfd);
  }

  static void release(Monitor& m) {
    if (m.stream == nullptr) return;
    pa_stream_set_read_callback(m.stream, nullptr, nullptr);
    pa_stream_set_state_callback(m.stream, nullptr, nullptr);
    if (pa_stream_get_state(m.stream) == PA_STREAM_READY || pa_stream_get_state(m.stream) == PA_STREAM_CREATING) {
      pa_stream_disconnect(m.stream);
    }
    pa_stream_unref(m.stream);
    m.stream = nullptr;
  }

  bool belongs(const pa_sink_input_info& info) const {
    auto owner = parse_pid(pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID));
    return owner && in_tree(*owner, pid);
  }

  // Asks about one playback stream and monitors it when it is the tree's.
  void consider(std::uint32_t index) {
    pa_operation* op = pa_context_get_sink_input_info(connection.context, index, &State::on_info, this);
    if (op != nullptr) pa_operation_unref(op);
  }

  static void on_info(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
    if (eol != 0 || info == nullptr) return;
    auto* self = static_cast<State*>(user);
    if (self->belongs(*info)) self->watch(info->index);
  }

  void watch(std::uint32_t index) {
    auto found = monitors.find(index);
    if (found != monitors.end() && !found->second.ended) return;
    int& starts = starts_without_sound[index];
    if (starts > max_restarts) return;
    ++starts;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, static_cast<std::uint8_t>(channels)};
    pa_stream* s = pa_stream_new(connection.context, "kivo-tools application audio", &spec, nullptr);
    if (s == nullptr) return;
    if (pa_stream_set_monitor_stream(s, index) < 0) {
      pa_stream_unref(s);
      return;
    }
    Monitor& m = monitors[index];
    release(m);
    m.stream = s;
    m.owner = this;
    m.index = index;
    m.ended = false;
    m.last_data = Clock::now();
    pa_stream_set_read_callback(s, &State::on_read, &m);
    pa_stream_set_state_callback(s, &State::on_state, this);
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    attr.tlength = UINT32_MAX;
    attr.prebuf = UINT32_MAX;
    attr.minreq = UINT32_MAX;
    attr.fragsize = fragment_bytes;
    // No device: the server records from the monitor of the sink the stream
    // plays on, without moving or touching the stream itself.
    if (pa_stream_connect_record(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) m.ended = true;
  }

  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* m = static_cast<Monitor*>(user);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      const std::size_t samples = bytes / sizeof(float);
      if (data == nullptr) {
        m->pending.insert(m->pending.end(), samples, 0.0f);  // a hole in the stream: silence
      } else {
        const auto* f = static_cast<const float*>(data);
        m->pending.insert(m->pending.end(), f, f + samples);
      }
      m->last_data = Clock::now();
      m->owner->starts_without_sound[m->index] = 0;
      pa_stream_drop(s);
    }
  }

  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<State*>(user);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    for (auto& [index, m] : self->monitors) {
      if (m.stream != s) continue;
      m.ended = true;
      // A stream moved to another output ends our monitor; if it is still
      // there, watch it again where it plays now.
      self->consider(index);
      return;
    }
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
    auto* self = static_cast<State*>(user);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->starts_without_sound.erase(index);
      auto found = self->monitors.find(index);
      if (found != self->monitors.end()) found->second.ended = true;
      return;
    }
    self->consider(index);
  }

  static void on_pid(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
    auto* self = static_cast<State*>(user);
    self->process_ended = true;
  }

  bool check_process() {
    if (process_ended) return true;
    // Without a process descriptor (an old kernel) ask the process table.
    if (pidfd < 0 && !system::process_exists(pid)) process_ended = true;
    return process_ended;
  }

  // Adds together what every stream has ready, as far as all streams that
  // are still playing have it; a stream quiet for longer than the hold is
  // left out, and ended streams are dropped once their frames are out.
  void mix(std::vector<float>& out) {
    const auto now = Clock::now();
    std::size_t ready = SIZE_MAX;
    bool any = false;
    for (auto& [index, m] : monitors) {
      const bool waiting_for = !m.pending.empty() || (!m.ended && now - m.last_data < quiet_hold);
      if (!waiting_for) continue;
      any = true;
      ready = std::min(ready, m.pending.size() / channels * channels);
    }
    if (any && ready != SIZE_MAX && ready > 0) {
      const std::size_t start = out.size();
      out.resize(start + ready, 0.0f);
      for (auto& [index, m] : monitors) {
        if (m.pending.size() < ready) continue;
        for (std::size_t i = 0; i < ready; ++i) out[start + i] += m.pending[i];
        m.pending.erase(m.pending.begin(), m.pending.begin() + static_cast<std::ptrdiff_t>(ready));
      }
    }
    for (auto it = monitors.begin(); it != monitors.end();) {
      if (it->second.ended && it->second.pending.empty()) {
        release(it->second);
        it = monitors.erase(it);
      } else {
        ++it;
      }
    }
  }
};

ProcessLoopback::ProcessLoopback(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessLoopback::ProcessLoopback(ProcessLoopback&&) noexcept = default;
ProcessLoopback& ProcessLoopback::operator=(ProcessLoopback&&) noexcept = default;
ProcessLoopback::~ProcessLoopback() = default;

std::expected<ProcessLoopback, ProcessLoopback::OpenFailure> ProcessLoopback::open(std::uint32_t pid,
                                                                                   milliseconds limit) {
  using Kind = OpenFailure::Kind;
  const auto deadline = Clock::now() + limit;
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::unexpected(OpenFailure{Kind::no_process, {}});
  auto state = std::make_unique<State>();
  state->pid = pid;
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (state->pidfd < 0) {
    if (errno == ESRCH || errno == EINVAL) return std::unexpected(OpenFailure{Kind::no_process, {}});
    if (!system::process_exists(pid)) return std::unexpected(OpenFailure{Kind::no_process, {}});
  }

  Connection& c = state->connection;
  switch (connect(c, deadline)) {
    case ConnectResult::ready:
      break;
    case ConnectResult::refused:
      return std::unexpected(
          OpenFailure{Kind::no_server, c.context != nullptr ? c.error_text() : std::string("out of memory")});
    case ConnectResult::timed_out:
      return std::unexpected(OpenFailure{Kind::timed_out, {}});
  }
  if (state->pidfd >= 0) {
    state->pid_event = pa_mainloop_get_api(c.loop)->io_new(pa_mainloop_get_api(c.loop), state->pidfd,
                                                           PA_IO_EVENT_INPUT, &State::on_pid, state.get());
  }
  pa_context_set_subscribe_callback(c.context, &State::on_event, state.get());
  if (!finish(c, pa_context_subscribe(c.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr), deadline)) {
    if (pa_context_get_state(c.context) != PA_CONTEXT_READY) {
      return std::unexpected(OpenFailure{Kind::no_server, c.error_text()});
    }
    return std::unexpected(OpenFailure{Kind::timed_out, {}});
  }
  // The streams already playing; later ones arrive as events.
  if (!finish(c, pa_context_get_sink_input_info_list(c.context, &State::on_info, state.get()), deadline)) {
    if (pa_context_get_state(c.context) != PA_CONTEXT_READY) {
      return std::unexpected(OpenFailure{Kind::no_server, c.error_text()});
    }
    return std::unexpected(OpenFailure{Kind::timed_out, {}});
  }
  if (state->check_process()) return std::unexpected(OpenFailure{Kind::no_process, {}});
  return ProcessLoopback(std::move(state));
}

std::expected<ProcessLoopback::Wake, std::string> ProcessLoopback::wait(std::vector<float>& frames,
                                                                        milliseconds limit) {
  State& s = *state_;
  const auto deadline = Clock::now() + limit;
  const std::size_t before = frames.size();
  for (;;) {
    if (pa_context_get_state(s.connection.context) != PA_CONTEXT_READY) {
      if (s.broken.empty()) s.broken = s.connection.error_text();
      return std::unexpected(s.broken);
    }
    s.mix(frames);
    if (s.check_process()) return Wake{true};
    if (frames.size() > before) return Wake{false};
    // Without a process descriptor, look at the process table at least every 100 ms.
    const auto step = s.pidfd >= 0 ? deadline : std::min(deadline, Clock::now() + milliseconds(100));
    if (!s.connection.iterate(step) && Clock::now() >= deadline) {
      s.mix(frames);
      return Wake{s.check_process()};
    }
  }
}

std::size_t ProcessLoopback::stream_count() const {
  std::size_t n = 0;
  for (const auto& [index, m] : state_->monitors) n += m.ended ? 0 : 1;
  return n;
}

}  // namespace platform::sound
