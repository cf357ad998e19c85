#include "core/blocking.hpp"

#include <algorithm>
#include <cmath>

namespace core::blocking {

// ---------------------------------------------------------------------------
// Cancel tokens

struct CancelToken::Sources {
  CancelToken first;
  CancelToken second;
};

CancelToken::CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

CancelToken CancelToken::join(const CancelToken& first, const CancelToken& second) {
  CancelToken joined;
  joined.sources_ = std::make_shared<const Sources>(Sources{first, second});
  return joined;
}

void CancelToken::cancel() const { flag_->store(true, std::memory_order_release); }

void CancelToken::clear_for_retry() const { flag_->store(false, std::memory_order_release); }

bool CancelToken::is_cancelled() const {
  if (flag_->load(std::memory_order_acquire)) return true;
  if (!sources_) return false;
  return sources_->first.is_cancelled() || sources_->second.is_cancelled();
}

// ---------------------------------------------------------------------------
// Path equality

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components that decide path equality: a root marker for a leading
// separator, then every non-empty piece; "." only counts at the very start
// of a relative path.
std::vector<std::string_view> equality_components(std::string_view s) {
  std::vector<std::string_view> parts;
  const bool rooted = !s.empty() && is_separator(s.front());
  if (rooted) parts.push_back("/");
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_separator(s[i])) ++i;
    std::size_t end = i;
    while (end < s.size() && !is_separator(s[end])) ++end;
    if (end > i) {
      std::string_view part = s.substr(i, end - i);
      if (part != "." || (!rooted && parts.empty())) parts.push_back(part);
    }
    i = end;
  }
  return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return equality_components(a.native()) == equality_components(b.native());
}

// ---------------------------------------------------------------------------
// Job state

JobState::JobState(Key, ClockFn clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return Clock::now(); };
  fields_.started = fields_.changed = clock_();
}

std::shared_ptr<JobState> JobState::create(ClockFn clock) { return std::make_shared<JobState>(Key{}, std::move(clock)); }

std::shared_ptr<JobState> JobState::child(const std::shared_ptr<JobState>& parent, std::string_view label, float from,
                                          float to) {
  parent->set_progress(from, label);
  auto gate = parent->gate();
  auto state = std::make_shared<JobState>(Key{}, parent->clock_);
  std::lock_guard lock(state->mutex_);
  state->fields_.gate = std::move(gate);
  state->fields_.parent = ParentLink{std::string(label), parent, from, to};
  return state;
}

JobState::Clock::time_point JobState::now() const { return clock_(); }

void JobState::set_progress(std::optional<float> fraction, std::optional<std::string_view> text) {
  std::shared_ptr<JobState> parent;
  float parent_fraction = 0.0f;
  std::string parent_text;
  {
    std::lock_guard lock(mutex_);
    Fields& f = fields_;
    std::optional<Clock::time_point> t;
    auto current = [&] {
      if (!t) t = now();
      return *t;
    };
    bool changed = false;
    // A NaN carries no progress: it is ignored like an absent fraction.
    if (fraction && !std::isnan(*fraction)) {
      const float value = std::clamp(*fraction, 0.0f, 1.0f);
      if (value != f.fraction) {
        f.fraction = value;
        changed = true;
        // Work that went back makes the old rate meaningless.
        if (!f.samples.empty() && f.samples.back().fraction > value) f.samples.clear();
        using std::chrono::duration_cast;
        using std::chrono::seconds;
        if (f.samples.empty() || duration_cast<seconds>(current() - f.samples.back().at).count() >= 1) {
          f.samples.push_back({current(), value});
        }
        // Keep about two minutes: the oldest kept sample is the newest of
        // those that are at least 120 s old.
        while (f.samples.size() >= 2 && duration_cast<seconds>(current() - f.samples[1].at).count() >= 120) {
          f.samples.pop_front();
        }
      }
    }
    if (text && *text != f.text) {
      f.text.assign(*text);
      changed = true;
    }
    if (changed) f.changed = current();
    if (f.parent) {
      const ParentLink& link = *f.parent;
      parent = link.state;
      parent_fraction = link.from + (link.to - link.from) * f.fraction;
      if (f.text.empty()) {
        parent_text = link.label;
      } else if (link.label.empty()) {
        parent_text = f.text;
      } else {
        parent_text.reserve(link.label.size() + 2 + f.text.size());
        parent_text.append(link.label).append(": ").append(f.text);
      }
    }
  }
  if (parent) parent->set_progress(parent_fraction, parent_text);
}

void JobState::set_gate(std::shared_ptr<workload::WorkloadGate> gate) {
  std::lock_guard lock(mutex_);
  fields_.gate = std::move(gate);
}

std::shared_ptr<workload::WorkloadGate> JobState::gate() const {
  std::lock_guard lock(mutex_);
  return fields_.gate;
}

void JobState::set_waiting(bool waiting) {
  std::shared_ptr<JobState> parent;
  {
    std::lock_guard lock(mutex_);
    fields_.waiting = waiting;
    if (fields_.parent) parent = fields_.parent->state;
  }
  if (parent) parent->set_waiting(waiting);
}

bool JobState::is_waiting() const {
  std::lock_guard lock(mutex_);
  return fields_.waiting;
}

void JobState::add_output(const std::filesystem::path& path) { add_output_impl(path); }

void JobState::add_output(std::filesystem::path&& path) { add_output_impl(path); }

void JobState::add_output_impl(const std::filesystem::path& path) {
  std::shared_ptr<JobState> parent;
  {
    std::lock_guard lock(mutex_);
    auto& outputs = fields_.outputs;
    if (outputs.size() < max_outputs &&
        std::none_of(outputs.begin(), outputs.end(), [&](const auto& p) { return same_path(p, path); })) {
      outputs.push_back(path);
    }
    if (fields_.parent) parent = fields_.parent->state;
  }
  // Offered upward even when refused here: the parent keeps its own list.
  if (parent) parent->add_output_impl(path);
}

void JobState::set_detail(std::string_view detail) {
  std::shared_ptr<JobState> parent;
  {
    std::lock_guard lock(mutex_);
    fields_.detail = std::string(detail);
    if (fields_.parent) parent = fields_.parent->state;
  }
  if (parent) parent->set_detail(detail);
}

void JobState::complete(std::string_view text) {
  set_progress(1.0f, text);
  std::lock_guard lock(mutex_);
  fields_.summary = std::string(text);
}

void JobState::reset() {
  std::lock_guard lock(mutex_);
  Fields fresh;
  fresh.gate = std::move(fields_.gate);
  fresh.parent = std::move(fields_.parent);
  fresh.started = fresh.changed = now();
  fields_ = std::move(fresh);
}

JobState::Status JobState::status() const {
  std::lock_guard lock(mutex_);
  return {fields_.fraction, fields_.text};
}

JobState::Clock::duration JobState::elapsed() const {
  std::lock_guard lock(mutex_);
  const auto t = now();
  if (t < fields_.started) return Clock::duration::zero();
  return t - fields_.started;
}

std::uint64_t JobState::seconds_since_change() const {
  std::lock_guard lock(mutex_);
  const auto t = now();
  if (t < fields_.changed) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(t - fields_.changed).count());
}

std::optional<std::chrono::duration<double>> JobState::remaining() const {
  std::lock_guard lock(mutex_);
  if (fields_.samples.empty()) return std::nullopt;
  const Sample& oldest = fields_.samples.front();
  const float f = fields_.fraction;
  if (f >= 1.0f) return std::nullopt;
  const float gained = f - oldest.fraction;
  if (!(gained > 0.0f)) return std::nullopt;
  const auto t = now();
  if (t < oldest.at) return std::nullopt;
  const auto since = t - oldest.at;
  if (std::chrono::duration_cast<std::chrono::seconds>(since).count() < 15) return std::nullopt;
  const double seconds = std::chrono::duration<double>(since).count();
  const float left = 1.0f - f;
  return std::chrono::duration<double>(seconds * static_cast<double>(left) / static_cast<double>(gained));
}

std::vector<std::filesystem::path> JobState::outputs() const {
  std::lock_guard lock(mutex_);
  return fields_.outputs;
}

std::optional<std::string> JobState::detail() const {
  std::lock_guard lock(mutex_);
  return fields_.detail;
}

std::optional<std::string> JobState::summary() const {
  std::lock_guard lock(mutex_);
  return fields_.summary;
}

JobState::Locked JobState::lock() const { return Locked(std::unique_lock(mutex_), fields_); }

// ---------------------------------------------------------------------------
// Waiting for a reader thread

namespace {

ChunkOutcome outcome(ChunkOutcome::Kind kind, Chunk data = {}, std::string error = {}) {
  ChunkOutcome o;
  o.kind = kind;
  o.data = std::move(data);
  o.error = std::move(error);
  return o;
}

}  // namespace

ChunkOutcome next_chunk(Receiver<ChunkMessage>& receiver, std::chrono::steady_clock::duration limit,
                        const CancelToken& token) {
  using Clock = std::chrono::steady_clock;
  // Short slices so cancellation is seen even while the reader is silent.
  constexpr Clock::duration slice = std::chrono::milliseconds(200);
  const auto start = Clock::now();
  for (;;) {
    if (token.is_cancelled()) return outcome(ChunkOutcome::Kind::cancelled);
    const auto now = Clock::now();
    const auto elapsed = now < start ? Clock::duration::zero() : now - start;
    if (elapsed >= limit) return outcome(ChunkOutcome::Kind::timed_out);
    const auto wait = std::min(limit - elapsed, slice);
    auto got = now > Clock::time_point::max() - wait ? receiver.recv() : receiver.recv_until(now + wait);
    if (!got) {
      if (got.error() == RecvError::timeout) continue;
      return outcome(ChunkOutcome::Kind::error, {}, "the reader stopped");
    }
    ChunkMessage& message = *got;
    if (!message) return outcome(ChunkOutcome::Kind::error, {}, std::move(message.error()));
    if (message->empty()) return outcome(ChunkOutcome::Kind::end);
    return outcome(ChunkOutcome::Kind::chunk, std::move(*message));
  }
}

}  // namespace core::blocking
