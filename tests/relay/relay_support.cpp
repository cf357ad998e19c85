#include "relay/relay_support.hpp"

#include <thread>

#include "support/nginx_rtmp.hpp"

namespace relay::test {

LogSink Lines::sink() {
  return std::make_shared<const std::function<void(const std::string&)>>(
      [mutex = mutex_, lines = lines_](const std::string& line) {
        std::lock_guard lock(*mutex);
        lines->push_back(line);
      });
}

std::vector<std::string> Lines::all() const {
  std::lock_guard lock(*mutex_);
  return *lines_;
}

std::size_t Lines::count(std::string_view part) const {
  std::size_t n = 0;
  for (const auto& l : all()) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}

bool Lines::has(std::string_view part) const { return count(part) > 0; }

bool Lines::wait_for(std::string_view part, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (has(part)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return has(part);
}

std::string Lines::text() const {
  std::string out;
  for (const auto& l : all()) out += l + "\n";
  return out;
}

Config relay_config(std::vector<Destination> destinations, std::string key) {
  Config c;
  c.listen = "127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  c.ingest_key = std::move(key);
  c.destinations = std::move(destinations);
  return c;
}

namespace {
sockaddr_storage loopback(std::uint16_t port, socklen_t& length) {
  return parse_socket_address("127.0.0.1:" + std::to_string(port))->to_sockaddr(length);
}
}  // namespace

std::optional<Socket> connect_tcp(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  socklen_t len = 0;
  const sockaddr_storage st = loopback(port, len);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&st), len) != 0) return std::nullopt;
  return s;
}

std::optional<Socket> listen_tcp(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  socklen_t len = 0;
  const sockaddr_storage st = loopback(port, len);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&st), len) != 0 || ::listen(s.fd(), 8) != 0)
    return std::nullopt;
  return s;
}

std::optional<Socket> connect_rtmp(std::uint16_t port, std::string* rest) {
  auto connected = connect_tcp(port);
  if (!connected) return std::nullopt;
  Socket s = std::move(*connected);
  s.set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
  rtmp::Handshake hs(rtmp::Handshake::Side::client);
  if (s.send_all(hs.opening())) return std::nullopt;
  char buffer[8192];
  for (;;) {
    auto n = s.receive(buffer, sizeof buffer);
    if (!n || *n == 0) return std::nullopt;
    std::string reply;
    auto state = hs.feed(std::string_view(buffer, *n), reply);
    if (!state) return std::nullopt;
    if (!reply.empty() && s.send_all(reply)) return std::nullopt;
    if (*state == rtmp::Handshake::State::done) break;
  }
  if (rest) *rest = hs.rest();
  return s;
}

ScriptedPublisher::ScriptedPublisher(std::uint16_t port) { socket_ = connect_rtmp(port, &pending_); }

std::optional<std::vector<rtmp::ClientEvent>> ScriptedPublisher::read_events(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<rtmp::ClientEvent> events;
  if (!pending_.empty()) {
    auto e = client_.feed(std::exchange(pending_, {}));
    if (!e) return std::nullopt;
    events = *e;
  }
  socket_->set_timeouts(std::chrono::seconds(10), std::chrono::milliseconds(100));
  while (events.empty() && std::chrono::steady_clock::now() < deadline) {
    const std::string out = client_.take_output();
    if (!out.empty() && socket_->send_all(out)) return std::nullopt;
    char buffer[8192];
    auto n = socket_->receive(buffer, sizeof buffer);
    if (!n) {
      if (is_timeout(n.error())) continue;
      return std::nullopt;
    }
    if (*n == 0) return std::nullopt;
    auto e = client_.feed(std::string_view(buffer, *n));
    if (!e) return std::nullopt;
    events = *e;
  }
  const std::string out = client_.take_output();
  if (!out.empty()) (void)socket_->send_all(out);
  return events;
}

std::string ScriptedPublisher::publish(const std::string& app, const std::string& key) {
  if (!socket_) return "no connection";
  client_.connect(app);
  if (socket_->send_all(client_.take_output())) return "send failed";
  auto events = read_events(std::chrono::seconds(10));
  if (!events || events->empty()) return "closed";
  const rtmp::ClientEvent e = events->front();
  if (e.kind == rtmp::ClientEvent::Kind::connection_rejected) return "rejected: " + e.text;
  if (e.kind != rtmp::ClientEvent::Kind::connection_accepted) return "unexpected";
  (void)client_.publish(key);
  for (int i = 0; i < 5; ++i) {
    events = read_events(std::chrono::seconds(10));
    if (!events) return "closed";
    for (const auto& x : *events) {
      if (x.kind == rtmp::ClientEvent::Kind::publish_accepted) return "accepted";
      if (x.kind == rtmp::ClientEvent::Kind::unhandled_status) return x.text;
    }
  }
  return "no answer";
}

core::Status ScriptedPublisher::send_video(const std::string& payload, std::uint32_t ts) {
  if (auto s = client_.send_video(payload, ts); !s) return s;
  return flush();
}

core::Status ScriptedPublisher::send_audio(const std::string& payload, std::uint32_t ts) {
  if (auto s = client_.send_audio(payload, ts); !s) return s;
  return flush();
}

core::Status ScriptedPublisher::flush() {
  if (auto ec = socket_->send_all(client_.take_output()); ec) return core::fail(error_text(ec));
  return {};
}

void ScriptedPublisher::unpublish() {
  client_.stop_publishing();
  (void)socket_->send_all(client_.take_output());
}

}  // namespace relay::test
