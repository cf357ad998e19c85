#include "relay/publisher.hpp"

namespace relay {

std::optional<std::string> refusal_of(const std::vector<amf0::Value>& values) {
  for (const amf0::Value& v : values) {
    if (!v.is_object_like()) continue;
    auto level = v.string_property("level");
    if (!level || level->find("error") == std::string::npos) return std::nullopt;
    // Both come from the server: no line breaks or other control characters
    // reach the log, and each is cut short.
    std::string reason = clean_server_text(v.string_property("code").value_or("error"));
    if (auto d = v.string_property("description"); d && !d->empty()) reason += ": " + clean_server_text(*d);
    return "the server refused to publish (" + reason + "). Check the stream key.";
  }
  return std::nullopt;
}

core::Result<std::unique_ptr<Publisher>> Publisher::open(const Target& target, const std::string& key,
                                                         const std::atomic<bool>& stop) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  auto transport = net::connect(target, Clock::now() + std::chrono::seconds(10));
  if (!transport) return core::fail(transport.error());
  auto rest = net::rtmp_handshake(*transport, stop, deadline);
  if (!rest) return core::fail(rest.error());
  rtmp::ClientSettings settings;
  settings.tc_url = tc_url(target);
  std::unique_ptr<Publisher> p(new Publisher(std::move(*transport), std::move(settings)));
  p->client_.connect(target.app);
  if (auto s = p->flush(); !s) return core::fail(s.error());
  auto events = p->feed(*rest);
  if (!events) return core::fail(events.error());
  for (;;) {
    for (const rtmp::ClientEvent& e : *events) {
      switch (e.kind) {
        case rtmp::ClientEvent::Kind::connection_accepted:
          if (auto s = p->client_.publish(key); !s) return core::fail(s.error());
          if (auto s = p->flush(); !s) return core::fail(s.error());
          break;
        case rtmp::ClientEvent::Kind::connection_rejected:
          return core::fail("the server refused the connection: " + clean_server_text(e.text));
        case rtmp::ClientEvent::Kind::publish_accepted: return p;
        case rtmp::ClientEvent::Kind::unhandled_reply:
          if (auto refusal = refusal_of(e.values)) return core::fail(*refusal);
          break;
        case rtmp::ClientEvent::Kind::unhandled_status:
          if (is_refusal_code(e.text))
            return core::fail("the server refused to publish (" + clean_server_text(e.text) +
                              "). Check the stream key.");
          break;
      }
    }
    if (stop.load()) return core::fail("relay stopped");
    if (Clock::now() > deadline) return core::fail("the server did not accept the stream within 10 s");
    auto n = p->transport_.read(p->read_buffer_.data(), p->read_buffer_.size());
    if (!n) {
      if (n.error().timeout) {
        events->clear();
        continue;
      }
      return core::fail("connection lost: " + n.error().text);
    }
    if (*n == 0) return core::fail("the server closed the connection before publishing. Check the stream key.");
    events = p->feed(std::string_view(p->read_buffer_.data(), *n));
    if (!events) return core::fail(events.error());
  }
}

core::Result<std::vector<rtmp::ClientEvent>> Publisher::feed(std::string_view bytes) {
  if (bytes.empty()) return std::vector<rtmp::ClientEvent>{};
  core::Result<std::vector<rtmp::ClientEvent>> events;
  try {
    events = client_.feed(bytes);
  } catch (const std::exception&) {
    return core::fail("malformed RTMP data from the server");
  }
  if (!events) return core::fail("invalid RTMP data from the server: " + events.error());
  if (auto s = flush(); !s) return core::fail(s.error());
  return events;
}

core::Status Publisher::flush(std::uint64_t* written) {
  std::string& pending = client_.output();
  if (written) *written = pending.size();
  if (pending.empty()) return {};
  auto error = transport_.write_all(pending);
  pending.clear();
  if (!error) return {};
  if (error->timeout) return core::fail("upload stalled for 10 s");
  return core::fail("send failed: " + error->text);
}

core::Status Publisher::queue(const Media& item) {
  switch (item.kind) {
    case Media::Kind::video: return client_.send_video(*item.payload, item.timestamp);
    case Media::Kind::audio: return client_.send_audio(*item.payload, item.timestamp);
    case Media::Kind::metadata: return client_.send_metadata(*item.metadata);
  }
  return {};
}

void Publisher::close() {
  if (client_.is_publishing()) {
    client_.stop_publishing();
    (void)flush();
  }
  transport_.close_gracefully();
}

}  // namespace relay
