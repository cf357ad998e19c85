// Shared pieces of the relay's tests: a log that tests can wait on, a
// scripted RTMP publisher over a real socket, and settings for a relay on a
// free loopback port.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "relay/config.hpp"
#include "relay/rtmp_session.hpp"
#include "relay/shared.hpp"
#include "relay/socket.hpp"

namespace relay::test {

// Collects a run's log lines.
class Lines {
 public:
  LogSink sink();
  std::vector<std::string> all() const;
  bool has(std::string_view part) const;
  std::size_t count(std::string_view part) const;
  // Waits up to `limit` for a line containing `part`.
  bool wait_for(std::string_view part, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  std::string text() const;

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

// A relay listening on a free 127.0.0.1 port, with `destinations`.
Config relay_config(std::vector<Destination> destinations, std::string key = "ingest-key-0123456789");

// A plain TCP connection to 127.0.0.1:port, and a socket listening there.
std::optional<Socket> connect_tcp(std::uint16_t port);
std::optional<Socket> listen_tcp(std::uint16_t port);

// A TCP connection to 127.0.0.1:port with the RTMP handshake done.
std::optional<Socket> connect_rtmp(std::uint16_t port, std::string* rest = nullptr);

// A publisher written with the relay's own client session, over a socket.
class ScriptedPublisher {
 public:
  explicit ScriptedPublisher(std::uint16_t port);
  bool connected() const { return socket_.has_value(); }
  // connect(app) then publish(key); the first status code or connect
  // answer ("accepted", "rejected: <description>", "<status code>").
  std::string publish(const std::string& app, const std::string& key);
  core::Status send_video(const std::string& payload, std::uint32_t ts);
  core::Status send_audio(const std::string& payload, std::uint32_t ts);
  void unpublish();
  Socket& socket() { return *socket_; }

 private:
  std::optional<std::vector<rtmp::ClientEvent>> read_events(std::chrono::milliseconds limit);
  core::Status flush();
  std::optional<Socket> socket_;
  rtmp::ClientSession client_{rtmp::ClientSettings{.tc_url = "rtmp://127.0.0.1/live"}};
  std::string pending_;
};

}  // namespace relay::test
