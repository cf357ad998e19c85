#include "relay/output.hpp"

#include "relay/publisher.hpp"

namespace relay {
namespace {

std::uint64_t saturate(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

void add_sent(Output& o, std::uint64_t n) {
  std::lock_guard lock(o.mutex);
  OutputStatus& s = o.status;
  s.window_bytes += n;
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - s.window_start).count();
  if (elapsed >= 1.0) {
    s.bitrate = saturate(static_cast<double>(s.window_bytes) * 8.0 / elapsed);
    s.window_start = now;
    s.window_bytes = 0;
    s.last_sample = now;
  }
}

// Forwards until the publication ends or the relay stops (nullopt), or a
// failure (its message).
std::optional<std::string> forward(Output& o, Shared& shared, Publisher& p) {
  std::vector<Media> batch;
  batch.reserve(64);
  auto last_poll = Clock::now();
  for (;;) {
    batch.clear();
    const Subscriber::Take take = o.subscriber->take_batch(batch);
    if (take == Subscriber::Take::closed || (take != Subscriber::Take::items && shared.stop.load())) return std::nullopt;
    if (take == Subscriber::Take::items) {
      for (const Media& item : batch) {
        if (auto s = p.queue(item); !s) return s.error();
      }
      std::uint64_t written = 0;
      if (auto s = p.flush(&written); !s) return s.error();
      add_sent(o, written);
      if (shared.stop.load()) return std::nullopt;
    }
    if (Clock::now() - last_poll < std::chrono::milliseconds(250)) continue;
    last_poll = Clock::now();
    std::size_t read = 0;
    Socket& socket = p.transport().socket();
    while (read < 1048576) {
      if (auto ec = socket.set_blocking(false); ec) return "connection lost: " + error_text(ec);
      auto n = p.transport().read(p.read_buffer().data(), p.read_buffer().size());
      if (auto ec = socket.set_blocking(true); ec) return "connection lost: " + error_text(ec);
      if (!n) {
        if (n.error().timeout) break;
        return "connection lost: " + n.error().text;
      }
      if (*n == 0) return std::string("the server closed the connection");
      read += *n;
      auto events = p.feed(std::string_view(p.read_buffer().data(), *n));
      if (!events) return events.error();
      for (const rtmp::ClientEvent& e : *events) {
        if (e.kind == rtmp::ClientEvent::Kind::unhandled_status && is_refusal_code(e.text))
          return "the server ended the stream (" + clean_server_text(e.text) + ")";
      }
    }
  }
}

}  // namespace

void run_output(std::shared_ptr<Output> output, std::shared_ptr<Shared> shared) {
  Output& o = *output;
  Shared& s = *shared;
  std::uint32_t backoff = 1;
  bool retry = false;
  auto stop_now = [&] { o.set_phase(OutputPhase::stopped); };
  for (;;) {
    o.set_phase(OutputPhase::waiting);
    std::optional<std::uint64_t> publication;
    while (!publication) {
      if (s.stop.load()) return stop_now();
      publication = o.source->wait_for_publisher(std::chrono::milliseconds(500));
    }
    if (retry) {
      std::lock_guard lock(o.mutex);
      ++o.status.reconnects;
    }
    o.set_phase(OutputPhase::connecting);
    std::optional<Clock::time_point> live_since;
    std::string message;
    auto opened = Publisher::open(o.target, o.key, s.stop);
    if (!opened) {
      message = opened.error();
    } else {
      std::unique_ptr<Publisher> publisher = std::move(*opened);
      Shared::Registration registration = s.register_connection(publisher->transport().socket().fd());
      if (!o.source->subscribe(o.subscriber)) {
        publisher->close();
        registration.release();
        backoff = 1;
        retry = false;
        continue;
      }
      live_since = Clock::now();
      {
        std::lock_guard lock(o.mutex);
        o.status.phase = OutputPhase::live;
        o.status.phase_at = *live_since;
        o.status.last_sample.reset();
        o.status.window_bytes = 0;
        o.status.bitrate = 0;
        o.status.window_start = *live_since;
      }
      s.log(o.name + ": live on " + tc_url(o.target) + "/****");
      auto failure = forward(o, s, *publisher);
      if (!failure) {
        o.set_phase(s.stop.load() ? OutputPhase::stopped : OutputPhase::waiting);
        publisher->close();
        o.source->unsubscribe(o.subscriber);
        registration.release();
        if (s.stop.load()) return stop_now();
        s.log(o.name + ": stream ended");
        backoff = 1;
        retry = false;
        continue;
      }
      message = *failure;
      o.source->unsubscribe(o.subscriber);
      registration.release();
      publisher.reset();  // no end-of-stream command after a failure
    }
    if (s.stop.load()) return stop_now();
    const std::string masked = s.mask(message);
    s.log(o.name + ": " + masked);
    if (live_since && Clock::now() - *live_since >= std::chrono::seconds(60)) backoff = 1;
    {
      std::lock_guard lock(o.mutex);
      o.status.last_error = masked;
      o.status.phase = OutputPhase::retrying;
      o.status.phase_at = Clock::now() + std::chrono::seconds(backoff);
    }
    o.source->wait_while_publishing(*publication, std::chrono::seconds(backoff));
    if (s.stop.load()) return stop_now();
    const bool same = o.source->live_session() == publication;
    if (same) {
      backoff = std::min<std::uint32_t>(backoff, 15) * 2;
      retry = true;
    } else {
      backoff = 1;
      retry = false;
    }
  }
}

}  // namespace relay
