// RTMP sessions after the handshake, without any I/O: the server side that
// the ingest runs for a publisher, and the client side that publishes to a
// destination. Each turns received bytes into events and queues the bytes to
// send; the caller writes `take_output()` when it likes.
//
// Both read untrusted bytes (the chunk layer's limits hold; AMF0 is bounded;
// metadata numbers that are not finite or out of range are dropped). Error
// texts never quote what was received. One object belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "relay/amf0.hpp"
#include "relay/media.hpp"
#include "relay/rtmp_wire.hpp"

namespace relay::rtmp {

// The metadata values of an onMetaData object.
StreamMetadata metadata_from(const amf0::Value& object);
amf0::Value metadata_to(const StreamMetadata& metadata);

struct ServerSettings {
  std::string server_version = "FMS/3,0,1,1233";
  std::uint32_t chunk_size = 4096;
  std::uint32_t window_ack_size = 1073741824;
  std::uint32_t peer_bandwidth = 2500000;
};

struct ServerEvent {
  enum class Kind { connect, publish, publish_finished, metadata, audio, video, play };
  Kind kind = Kind::connect;
  std::uint64_t request = 0;  // connect, publish, play
  std::string app;            // connect, publish
  std::string stream_key;     // publish
  std::string mode;           // publish ("live")
  StreamMetadata metadata;    // metadata
  Payload payload;            // audio, video
  std::uint32_t timestamp = 0;
};

// What both ends of a session share: the chunk streams, the bytes waiting
// to go out, acknowledgements of what came in and the peer's control
// messages.
class SessionLink {
 protected:
  // The messages `bytes` complete, after counting them (an acknowledgement
  // goes out once a peer-set window has come in since the last one).
  core::Result<std::vector<Message>> read_messages(std::string_view bytes);
  // Window size and ping messages are answered here; none for other kinds.
  std::optional<core::Status> control_message(const Message& m);

  ChunkReader reader_;
  ChunkWriter writer_;
  std::string output_;
  std::uint64_t received_ = 0;
  std::uint64_t acknowledged_ = 0;
  std::uint32_t peer_window_ = 0;
};

class ServerSession : SessionLink {
 public:
  // Queues the set-chunk-size, window-acknowledgement and peer-bandwidth
  // messages and onBWDone.
  explicit ServerSession(ServerSettings settings = {});

  // The events of the messages completed by `bytes`, in order.
  core::Result<std::vector<ServerEvent>> feed(std::string_view bytes);
  void accept(std::uint64_t request);
  void reject(std::uint64_t request, std::string_view code, std::string_view description);

  std::string take_output() { return std::exchange(output_, {}); }

 private:
  struct Request {
    ServerEvent::Kind kind;
    double transaction = 0;
    std::uint32_t stream_id = 0;
    std::string app;
  };
  core::Status handle(Message& m, std::vector<ServerEvent>& events);
  core::Status command(const Message& m, std::vector<amf0::Value>& values, std::vector<ServerEvent>& events);
  void send_command(std::uint32_t stream_id, const std::vector<amf0::Value>& values);
  void on_status(std::uint32_t stream_id, std::string_view level, std::string_view code, std::string_view description);

  ServerSettings settings_;
  std::map<std::uint64_t, Request> requests_;
  std::uint64_t next_request_ = 1;
  bool connected_ = false;
  std::string app_;
  std::uint32_t next_stream_id_ = 1;
  std::optional<std::uint32_t> publishing_stream_;
};

struct ClientSettings {
  std::string flash_version = "WIN 23,0,0,207";
  std::string tc_url;
  std::uint32_t chunk_size = 4096;
  std::uint32_t window_ack_size = 2500000;
  std::uint32_t buffer_ms = 2000;
};

struct ClientEvent {
  enum class Kind { connection_accepted, connection_rejected, publish_accepted, unhandled_reply, unhandled_status };
  Kind kind = Kind::connection_accepted;
  std::string text;                  // the rejection's description, or the status code
  std::vector<amf0::Value> values;   // unhandled reply: its values after the command name and transaction
};

class ClientSession : SessionLink {
 public:
  using Clock = std::chrono::steady_clock;
  // Queues the set-chunk-size and window-acknowledgement messages.
  explicit ClientSession(ClientSettings settings);

  void connect(std::string_view app);
  // Sends createStream, then publish (live) on its reply.
  core::Status publish(std::string_view stream_name);
  core::Result<std::vector<ClientEvent>> feed(std::string_view bytes);

  bool is_publishing() const { return publishing_; }
  std::optional<std::uint32_t> stream_id() const { return stream_id_; }

  // Media and metadata on the publishing stream; refused unless publishing.
  core::Status send_video(const std::string& payload, std::uint32_t timestamp);
  core::Status send_audio(const std::string& payload, std::uint32_t timestamp);
  core::Status send_metadata(const StreamMetadata& metadata);
  // deleteStream on the publishing stream; ends publishing.
  void stop_publishing();

  std::string take_output() { return std::exchange(output_, {}); }
  // Where pending output grows (kept between writes).
  std::string& output() { return output_; }

 private:
  core::Status handle(Message& m, std::vector<ClientEvent>& events);
  void send_command(std::uint32_t csid, std::uint32_t stream_id, std::uint32_t timestamp,
                    const std::vector<amf0::Value>& values);
  std::uint32_t now_ms() const;

  ClientSettings settings_;
  Clock::time_point start_ = Clock::now();
  std::string stream_name_;
  double create_txn_ = 0;
  double next_txn_ = 2;
  std::optional<std::uint32_t> stream_id_;
  bool publishing_ = false;
};

}  // namespace relay::rtmp
