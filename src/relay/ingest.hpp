// The RTMP ingest: the accept loop ("relay-accept") and one thread per
// connection ("relay-ingest", at most 8) that runs the handshake and a server
// session, admits one publisher with the right application and key, and
// hands its media to the ingest hub. Every refusal and failure ends that one
// connection and is logged with the peer's address; nothing received is
// quoted but the shown application name (control characters removed, 64
// characters at most).
#pragma once

#include <chrono>
#include <memory>

#include "relay/shared.hpp"
#include "relay/socket.hpp"

namespace relay::ingest {

struct Limits {
  std::size_t max_connections = 8;
  std::chrono::milliseconds receive_timeout{250};
  std::chrono::milliseconds send_timeout{10000};
  std::chrono::milliseconds handshake_deadline{10000};
  std::size_t max_prepublish_bytes = 65536;
  std::chrono::milliseconds idle_limit{30000};
};

// Runs until the stop flag is set; owns the listening socket.
void accept_loop(Socket listener, std::shared_ptr<Shared> shared, Limits limits = {});

// The connection's body; returns when it ends.
void serve_connection(SocketAddress peer, Socket socket, std::shared_ptr<Shared> shared, Limits limits = {});

// Whether the offered key equals the configured one, in time that depends
// only on the configured key's length.
bool keys_match(std::string_view configured, std::string_view offered);

// The requested application name as a refusal shows it.
std::string shown_app_name(std::string_view requested);

}  // namespace relay::ingest
