// The RTMP byte layer, without any I/O: the version-3 handshake for both
// sides and the chunk stream (reading and writing messages).
//
// Everything here reads untrusted bytes. The chunk reader keeps at most 64
// chunk streams, refuses chunk sizes of 0 or above 2^31-1 and a chunk that
// continues a stream with no header yet, and never allocates ahead of the
// bytes that arrived: a declared message length only bounds how much is
// collected. Error texts describe the fault without quoting what was read.
//
// One object belongs to one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace relay::rtmp {

inline constexpr std::size_t kHandshakeSize = 1536;

// The handshake state of one side. `feed` takes what arrived and appends
// what must be sent to `out`.
class Handshake {
 public:
  enum class Side { server, client };
  enum class State { in_progress, done };

  explicit Handshake(Side side);

  // The client's opening bytes (C0 and C1); empty for the server.
  std::string opening();

  // Consumes received bytes. Once done, `rest` holds the bytes received
  // beyond the handshake.
  core::Result<State> feed(std::string_view bytes, std::string& out);
  const std::string& rest() const { return rest_; }

 private:
  Side side_;
  std::string buffer_;
  std::string rest_;
  std::string own_;  // our C1 or S1
  int step_ = 0;
};

// Message type ids.
enum MessageType : std::uint8_t {
  kSetChunkSize = 1,
  kAbort = 2,
  kAcknowledgement = 3,
  kUserControl = 4,
  kWindowAckSize = 5,
  kSetPeerBandwidth = 6,
  kAudio = 8,
  kVideo = 9,
  kDataAmf3 = 15,
  kCommandAmf3 = 17,
  kDataAmf0 = 18,
  kCommandAmf0 = 20,
};

struct Message {
  std::uint8_t type = 0;
  std::uint32_t stream_id = 0;
  std::uint32_t timestamp = 0;  // milliseconds
  std::string payload;
};

// Reads the peer's chunk stream into whole messages.
class ChunkReader {
 public:
  static constexpr std::size_t kMaxChunkStreams = 64;
  // Bytes of unfinished messages kept across all chunk streams.
  static constexpr std::size_t kMaxPendingBytes = 32u << 20;

  // Appends the messages completed by `bytes`. Set-chunk-size and abort
  // messages take effect here as they are read (they are handed on too).
  core::Status feed(std::string_view bytes, std::vector<Message>& out);
  std::uint32_t chunk_size() const { return chunk_size_; }

 private:
  struct Stream {
    bool has_header = false;
    bool extended = false;
    std::uint32_t timestamp = 0;
    std::uint32_t delta = 0;
    std::uint32_t length = 0;
    std::uint8_t type = 0;
    std::uint32_t stream_id = 0;
    std::string partial;  // bytes of the message being collected
  };
  core::Status step(std::vector<Message>& out, bool& progressed);
  core::Status finish(Stream& s, std::vector<Message>& out);

  std::string input_;
  std::size_t pos_ = 0;
  std::map<std::uint32_t, Stream> streams_;
  std::uint32_t chunk_size_ = 128;
  std::size_t pending_ = 0;
  // While a chunk's body is being read: its stream and what is left of it.
  std::optional<std::uint32_t> body_stream_;
  std::uint32_t body_left_ = 0;
};

// Writes messages as chunks (type 0 then type-3 continuations).
class ChunkWriter {
 public:
  void set_chunk_size(std::uint32_t size) { chunk_size_ = size; }
  std::uint32_t chunk_size() const { return chunk_size_; }
  void write(std::uint32_t chunk_stream, std::uint8_t type, std::uint32_t stream_id, std::uint32_t timestamp,
             std::string_view payload, std::string& out) const;

 private:
  std::uint32_t chunk_size_ = 128;
};

// Protocol control messages as bytes on chunk stream 2.
std::string control_u32(const ChunkWriter& writer, std::uint8_t type, std::uint32_t value);
std::string peer_bandwidth(const ChunkWriter& writer, std::uint32_t window, std::uint8_t limit_type);
std::string user_control(const ChunkWriter& writer, std::uint16_t event, std::uint32_t value);

std::uint32_t read_be32(std::string_view bytes);

}  // namespace relay::rtmp
