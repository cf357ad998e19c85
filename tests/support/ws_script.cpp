#include "support/ws_script.hpp"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/digest.hpp"

namespace test_support {

using nlohmann::json;

WsPeer::~WsPeer() { close_tcp(); }

void WsPeer::close_tcp() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

bool WsPeer::read_bytes(char* out, std::size_t n, int timeout_ms) {
  while (n > 0) {
    if (!pending_.empty()) {
      const std::size_t take = std::min(n, pending_.size());
      std::memcpy(out, pending_.data(), take);
      pending_.erase(0, take);
      out += take;
      n -= take;
      continue;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

std::vector<std::string> WsPeer::read_request() {
  std::string head;
  char c;
  while (head.size() < 65536 && read_bytes(&c, 1, 10000)) {
    head += c;
    if (head.ends_with("\r\n\r\n")) break;
  }
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  for (const auto& line : lines) {
    if (line.rfind("Sec-WebSocket-Key: ", 0) == 0) key_ = line.substr(19);
  }
  return lines;
}

void WsPeer::accept(std::string_view extra_headers) {
  const std::string accept_value =
      core::digest::base64(core::digest::sha1(key_ + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
  send_raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept_value + "\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n" + std::string(extra_headers) + "\r\n");
}

void WsPeer::send_raw(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WsPeer::send_frame(std::uint8_t opcode, std::string_view payload, bool final, std::uint8_t first_bits) {
  std::string frame;
  frame.push_back(static_cast<char>((final ? 0x80 : 0) | first_bits | opcode));
  if (payload.size() <= 125) {
    frame.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 65535) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  frame.append(payload);
  send_raw(frame);
}

void WsPeer::send_json(const json& message) { send_frame(1, message.dump()); }

std::optional<ClientFrame> WsPeer::read_frame(int timeout_ms) {
  unsigned char head[2];
  if (!read_bytes(reinterpret_cast<char*>(head), 2, timeout_ms)) return std::nullopt;
  ClientFrame frame;
  frame.final = (head[0] & 0x80) != 0;
  frame.opcode = head[0] & 0x0F;
  frame.masked = (head[1] & 0x80) != 0;
  std::uint64_t length = head[1] & 0x7F;
  frame.length_code = static_cast<std::uint8_t>(length);
  if (length == 126) {
    unsigned char ext[2];
    if (!read_bytes(reinterpret_cast<char*>(ext), 2, timeout_ms)) return std::nullopt;
    length = (ext[0] << 8) | ext[1];
  } else if (length == 127) {
    unsigned char ext[8];
    if (!read_bytes(reinterpret_cast<char*>(ext), 8, timeout_ms)) return std::nullopt;
    length = 0;
    for (unsigned char b : ext) length = (length << 8) | b;
  }
  unsigned char mask[4] = {0, 0, 0, 0};
  if (frame.masked && !read_bytes(reinterpret_cast<char*>(mask), 4, timeout_ms)) return std::nullopt;
  frame.payload.resize(length);
  if (length > 0 && !read_bytes(frame.payload.data(), length, timeout_ms)) return std::nullopt;
  for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
  return frame;
}

std::optional<json> WsPeer::read_json(int timeout_ms) {
  for (;;) {
    auto frame = read_frame(timeout_ms);
    if (!frame) return std::nullopt;
    if (frame->opcode == 8) return std::nullopt;
    if (frame->opcode != 1) continue;
    json value = json::parse(frame->payload, nullptr, false);
    if (!value.is_discarded()) return value;
  }
}

std::optional<json> WsPeer::handshake(std::optional<std::string> password) {
  read_request();
  accept();
  json hello = {{"op", 0}, {"d", {{"obsStudioVersion", "30.0.0"}, {"obsWebSocketVersion", "5.9.9"}, {"rpcVersion", 1}}}};
  if (password) hello["d"]["authentication"] = {{"challenge", "ch"}, {"salt", "sa"}};
  send_json(hello);
  auto identify = read_json();
  if (!identify) return std::nullopt;
  send_json({{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
  return (*identify)["d"];
}

void WsPeer::serve(const std::function<json(const json& d)>& answer) {
  for (;;) {
    auto frame = read_frame(30000);
    if (!frame || frame->opcode == 8) return;
    if (frame->opcode != 1) continue;
    json message = json::parse(frame->payload, nullptr, false);
    if (message.is_discarded()) continue;
    const json& d = message["d"];
    json response = answer(d);
    if (response.is_null()) continue;
    response["requestId"] = d["requestId"];
    send_json({{"op", message["op"] == 8 ? 9 : 7}, {"d", response}});
  }
}

WsScriptServer::WsScriptServer(Script script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  ::listen(listener_, 16);
  acceptor_ = std::thread([this] {
    while (!stopping_.load()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      workers_.emplace_back([this, fd] {
        WsPeer peer(fd);
        script_(peer);
      });
    }
  });
}

WsScriptServer::~WsScriptServer() {
  stopping_.store(true);
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  ::close(listener_);
}

json ok_response(const json& d, json data) {
  json out = {{"requestType", d.value("requestType", "")}, {"requestStatus", {{"result", true}, {"code", 100}}}};
  if (!data.is_null()) out["responseData"] = std::move(data);
  return out;
}

json failed_response(const json& d, int code, std::optional<std::string> comment) {
  json out = {{"requestType", d.value("requestType", "")}, {"requestStatus", {{"result", false}, {"code", code}}}};
  if (comment) out["requestStatus"]["comment"] = *comment;
  return out;
}

}  // namespace test_support
