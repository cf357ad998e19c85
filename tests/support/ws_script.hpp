// A scripted WebSocket server on loopback for the WebSocket client and OBS
// client tests: each accepted connection runs the test's script, which
// decides byte by byte what the "server" says, so broken and hostile peers
// can be played.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

struct ClientFrame {
  bool final = true;
  std::uint8_t opcode = 0;
  bool masked = false;
  std::uint8_t length_code = 0;  // the 7-bit length field as sent
  std::string payload;  // unmasked
};

// The server side of one connection.
class WsPeer {
 public:
  explicit WsPeer(int fd) : fd_(fd) {}
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  // Reads the upgrade request; the lines without their CR LF.
  std::vector<std::string> read_request();
  const std::string& key() const { return key_; }
  // The standard answer: 101 with the right accept value and subprotocol.
  void accept(std::string_view extra_headers = "");

  void send_raw(std::string_view bytes);
  void send_frame(std::uint8_t opcode, std::string_view payload, bool final = true, std::uint8_t first_bits = 0);
  void send_json(const nlohmann::json& message);
  // The next frame from the client; none when it closed.
  std::optional<ClientFrame> read_frame(int timeout_ms = 10000);
  // The next text message's JSON, answering nothing; none at the end.
  std::optional<nlohmann::json> read_json(int timeout_ms = 10000);

  // Hello (with a challenge when `password` is set), then reads Identify
  // and answers Identified. Gives the Identify `d`.
  std::optional<nlohmann::json> handshake(std::optional<std::string> password = std::nullopt);
  // Answers requests until the client goes: `answer(d)` gives the response
  // `d` (requestId is added), or null to stay silent.
  void serve(const std::function<nlohmann::json(const nlohmann::json& d)>& answer);

  void close_tcp();
  int fd() const { return fd_; }

 private:
  bool read_bytes(char* out, std::size_t n, int timeout_ms);
  int fd_;
  std::string key_;
  std::string pending_;
};

class WsScriptServer {
 public:
  using Script = std::function<void(WsPeer&)>;
  explicit WsScriptServer(Script script);
  ~WsScriptServer();
  WsScriptServer(const WsScriptServer&) = delete;
  WsScriptServer& operator=(const WsScriptServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// A plain OBS-like answer: result true, code 100, the given data.
nlohmann::json ok_response(const nlohmann::json& d, nlohmann::json data = nullptr);
nlohmann::json failed_response(const nlohmann::json& d, int code, std::optional<std::string> comment = std::nullopt);

}  // namespace test_support
