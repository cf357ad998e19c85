#include "relay/ingest.hpp"

#include <poll.h>

#include <exception>
#include <list>
#include <thread>

#include "core/text.hpp"
#include "relay/rtmp_session.hpp"

namespace relay::ingest {
namespace {

struct Connection {
  std::shared_ptr<Shared> shared;
  SocketAddress peer;
  Socket* socket = nullptr;
  rtmp::ServerSession* session = nullptr;
  bool publishing = false;
  std::uint64_t session_id = 0;
  bool has_published = false;
  std::optional<std::string> close_reason;

  void end_publishing(std::string_view reason) {
    if (!publishing) return;
    publishing = false;
    shared->ingest_hub->end_publish(session_id);
    {
      std::lock_guard lock(shared->ingest_mutex);
      shared->ingest.publisher.reset();
      shared->ingest.since.reset();
    }
    shared->log(std::string(reason) + " (" + peer.to_string() + ")");
  }
};

std::uint64_t saturate(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

void count_media(Connection& c, std::size_t bytes) {
  std::lock_guard lock(c.shared->ingest_mutex);
  IngestStatus& s = c.shared->ingest;
  s.bytes += bytes;
  const auto now = Clock::now();
  if (now < s.sample_start) return;
  const double elapsed = std::chrono::duration<double>(now - s.sample_start).count();
  if (elapsed < 1.0) return;
  s.bits_per_second = saturate(static_cast<double>(s.bytes) * 8.0 / elapsed);
  s.sample_start = now;
  s.bytes = 0;
  s.rate_updated = now;
}

// Handles a batch of session events, then sends what the session queued in
// one write. The reason to end the connection, if any.
std::optional<std::string> handle_events(Connection& c, std::vector<rtmp::ServerEvent> events) {
  Shared& shared = *c.shared;
  for (rtmp::ServerEvent& e : events) {
    switch (e.kind) {
      case rtmp::ServerEvent::Kind::connect:
        if (e.app == shared.config.app) {
          c.session->accept(e.request);
        } else {
          c.close_reason = "refused: unknown application \"" + shown_app_name(e.app) + "\", expected \"" +
                           shared.config.app + "\"";
          c.session->reject(e.request, "NetConnection.Connect.Rejected", "Unknown application");
        }
        break;
      case rtmp::ServerEvent::Kind::publish: {
        if (!keys_match(shared.config.ingest_key, e.stream_key)) {
          c.close_reason = "refused publisher: wrong stream key";
          c.session->reject(e.request, "NetStream.Publish.BadName", "Invalid stream key");
          break;
        }
        if (c.publishing) {
          c.close_reason = "refused: already publishing";
          c.session->reject(e.request, "NetStream.Publish.BadName", "Already publishing");
          break;
        }
        auto id = shared.ingest_hub->begin_publish();
        if (!id) {
          c.close_reason = "refused publisher: another publisher is live";
          c.session->reject(e.request, "NetStream.Publish.BadName", "Another publisher is live");
          break;
        }
        c.publishing = true;
        c.session_id = *id;
        c.has_published = true;
        {
          std::lock_guard lock(shared.ingest_mutex);
          shared.ingest.publisher = c.peer;
          shared.ingest.since = Clock::now();
          shared.ingest.rate_updated.reset();
          shared.ingest.bytes = 0;
          shared.ingest.bits_per_second = 0;
          shared.ingest.sample_start = Clock::now();
        }
        shared.log("publisher connected from " + c.peer.to_string());
        c.session->accept(e.request);
        break;
      }
      case rtmp::ServerEvent::Kind::publish_finished: c.end_publishing("publisher stopped"); break;
      case rtmp::ServerEvent::Kind::metadata:
        if (c.publishing) shared.ingest_hub->publish(c.session_id, Media::meta(std::move(e.metadata)));
        break;
      case rtmp::ServerEvent::Kind::audio:
      case rtmp::ServerEvent::Kind::video: {
        if (!c.publishing) break;
        count_media(c, e.payload->size());
        const bool video = e.kind == rtmp::ServerEvent::Kind::video;
        const MediaClass cls = video ? classify_video(*e.payload) : classify_audio(*e.payload);
        shared.ingest_hub->publish(c.session_id, video ? Media::video(std::move(e.payload), e.timestamp, cls)
                                                       : Media::audio(std::move(e.payload), e.timestamp, cls));
        break;
      }
      case rtmp::ServerEvent::Kind::play:
        c.close_reason = "refused: playback is not supported";
        c.session->reject(e.request, "NetStream.Play.Failed", "Playback is not supported");
        break;
    }
  }
  const std::string out = c.session->take_output();
  if (!out.empty()) {
    if (auto ec = c.socket->send_all(out); ec) return error_text(ec);
  }
  if (c.close_reason) return std::exchange(c.close_reason, std::nullopt);
  return std::nullopt;
}

std::optional<std::string> feed(Connection& c, std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  core::Result<std::vector<rtmp::ServerEvent>> events;
  try {
    events = c.session->feed(bytes);
  } catch (const std::exception&) {
    return std::string("malformed RTMP data");
  }
  if (!events) return "invalid RTMP data: " + events.error();
  return handle_events(c, std::move(*events));
}

// The body after the registration; the reason the connection ended, if it
// is one to log.
std::optional<std::string> run(Connection& c, Socket& socket, const Limits& limits) {
  if (auto ec = socket.set_blocking(true); ec) return error_text(ec);
  if (auto ec = socket.set_timeouts(limits.send_timeout, limits.receive_timeout); ec) return error_text(ec);
  socket.set_nodelay();
  const auto deadline = Clock::now() + limits.handshake_deadline;
  Shared& shared = *c.shared;

  rtmp::Handshake handshake(rtmp::Handshake::Side::server);
  std::string buffer(65536, '\0');
  for (;;) {
    auto n = socket.receive(buffer.data(), 4096);
    if (!n) {
      if (is_timeout(n.error())) {
        if (shared.stop.load()) return std::string("relay stopped");
        if (Clock::now() > deadline) return std::string("no RTMP handshake within 10 s");
        continue;
      }
      if (n.error() == std::errc::invalid_argument || n.error() == std::errc::not_connected)
        return std::string("connection closed during the RTMP handshake");
      return error_text(n.error());
    }
    if (*n == 0) return std::string("connection closed during the RTMP handshake");
    std::string reply;
    auto state = handshake.feed(std::string_view(buffer.data(), *n), reply);
    if (!reply.empty()) {
      if (auto ec = socket.send_all(reply); ec) return error_text(ec);
    }
    if (!state) return "invalid RTMP handshake: " + state.error();
    if (*state == rtmp::Handshake::State::done) break;
  }

  rtmp::ServerSession session;
  c.session = &session;
  if (auto reason = handle_events(c, {})) return reason;
  const std::string rest = handshake.rest();
  std::size_t prepublish = rest.size();
  if (prepublish > limits.max_prepublish_bytes) return std::string("closed: too much data before publishing");
  if (auto reason = feed(c, rest)) return reason;
  auto last_data = Clock::now();
  for (;;) {
    if (shared.stop.load()) return std::nullopt;
    if (!c.has_published && Clock::now() > deadline) return std::string("closed: no publish request within 10 s");
    auto n = socket.receive(buffer.data(), buffer.size());
    if (!n) {
      if (is_timeout(n.error())) {
        if (Clock::now() - last_data > limits.idle_limit) return std::string("no data for 30 s");
        continue;
      }
      if (n.error() == std::errc::invalid_argument || n.error() == std::errc::not_connected) return std::nullopt;
      return error_text(n.error());
    }
    if (*n == 0) return std::nullopt;
    last_data = Clock::now();
    if (!c.has_published) {
      prepublish += *n;
      if (prepublish > limits.max_prepublish_bytes) return std::string("closed: too much data before publishing");
    }
    if (auto reason = feed(c, std::string_view(buffer.data(), *n))) return reason;
  }
}

}  // namespace

bool keys_match(std::string_view configured, std::string_view offered) {
  unsigned diff = configured.size() != offered.size() ? 1u : 0u;
  for (std::size_t i = 0; i < configured.size(); ++i) {
    const unsigned char o = i < offered.size() ? static_cast<unsigned char>(offered[i]) : 0;
    diff |= i < offered.size() ? static_cast<unsigned>(static_cast<unsigned char>(configured[i]) ^ o) : 1u;
  }
  return diff == 0;
}

std::string shown_app_name(std::string_view requested) {
  const std::string valid = core::text::lossy_utf8(requested);
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : core::text::decode_utf8(valid).value_or(std::u32string())) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (kept == 64) break;
    core::text::append_utf8(out, c);
    ++kept;
  }
  return out;
}

void serve_connection(SocketAddress peer, Socket socket, std::shared_ptr<Shared> shared, Limits limits) {
  Shared::Registration registration = shared->register_connection(socket.fd());
  Connection c;
  c.shared = shared;
  c.peer = peer;
  c.socket = &socket;
  std::optional<std::string> reason = run(c, socket, limits);
  if (reason) shared->log(peer.to_string() + ": " + *reason);
  c.end_publishing("publisher disconnected");
  c.session = nullptr;
  socket.close();
  registration.release();
}

void accept_loop(Socket listener, std::shared_ptr<Shared> shared, Limits limits) {
  std::list<RelayThread> connections;
  while (!shared->stop.load()) {
    auto accepted = accept_one(listener);
    if (!accepted) {
      if (is_timeout(accepted.error()) || accepted.error() == std::errc::resource_unavailable_try_again) {
        // Sleeps until a peer knocks; the 100 ms bound is how soon a stop is seen.
        pollfd ready{listener.fd(), POLLIN, 0};
        (void)::poll(&ready, 1, 100);
      } else {
        shared->log("accept failed: " + error_text(accepted.error()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      continue;
    }
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    auto& [socket, peer] = *accepted;
    if (connections.size() >= limits.max_connections) {
      shared->log("refused " + peer.to_string() + ": too many connections");
      continue;
    }
    auto socket_holder = std::make_shared<Socket>(std::move(socket));
    auto thread = start_thread("relay-ingest", [peer = peer, socket_holder, shared, limits] {
      serve_connection(peer, std::move(*socket_holder), shared, limits);
    });
    if (!thread) {
      shared->log("refused " + peer.to_string() + ": " + thread.error());
      continue;
    }
    connections.push_back(std::move(*thread));
  }
  listener.close();
  for (RelayThread& t : connections)
    if (t.thread.joinable()) t.thread.join();
}

}  // namespace relay::ingest
