#include "relay/rtmp_wire.hpp"

#include <array>

#include "platform/system.hpp"

namespace relay::rtmp {
namespace {

void put_be(std::string& out, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string random_block() {
  // Time (0), a zero version (the plain handshake, which every client
  // accepts without a digest), then random bytes.
  std::string block(kHandshakeSize, '\0');
  platform::system::random_bytes(
      std::span<unsigned char>(reinterpret_cast<unsigned char*>(block.data()) + 8, kHandshakeSize - 8));
  return block;
}

}  // namespace

std::uint32_t read_be32(std::string_view b) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
}

Handshake::Handshake(Side side) : side_(side) {}

std::string Handshake::opening() {
  if (side_ != Side::client || step_ != 0) return {};
  own_ = random_block();
  step_ = 1;
  return std::string(1, '\x03') + own_;
}

core::Result<Handshake::State> Handshake::feed(std::string_view bytes, std::string& out) {
  if (step_ == 3) {
    rest_.append(bytes);
    return State::done;
  }
  buffer_.append(bytes);
  if (side_ == Side::server) {
    if (step_ == 0) {
      if (buffer_.empty()) return State::in_progress;
      const auto version = static_cast<unsigned char>(buffer_[0]);
      if (version != 3) return core::fail("unsupported RTMP version " + std::to_string(version));
      if (buffer_.size() < 1 + kHandshakeSize) return State::in_progress;
      const std::string c1 = buffer_.substr(1, kHandshakeSize);
      own_ = random_block();
      out += '\x03';
      out += own_;
      out += c1;  // S2 echoes C1
      buffer_.erase(0, 1 + kHandshakeSize);
      step_ = 2;
    }
    if (buffer_.size() < kHandshakeSize) return State::in_progress;
    rest_ = buffer_.substr(kHandshakeSize);  // C2 is not checked: clients differ in what they echo
    buffer_.clear();
    step_ = 3;
    return State::done;
  }
  if (step_ == 0) return core::fail("the handshake was not started");
  if (buffer_.empty()) return State::in_progress;
  const auto version = static_cast<unsigned char>(buffer_[0]);
  if (version != 3) return core::fail("unsupported RTMP version " + std::to_string(version));
  if (buffer_.size() < 1 + 2 * kHandshakeSize) return State::in_progress;
  out += buffer_.substr(1, kHandshakeSize);  // C2 echoes S1
  rest_ = buffer_.substr(1 + 2 * kHandshakeSize);
  buffer_.clear();
  step_ = 3;
  return State::done;
}

core::Status ChunkReader::feed(std::string_view bytes, std::vector<Message>& out) {
  input_.append(bytes);
  for (;;) {
    bool progressed = false;
    if (auto s = step(out, progressed); !s) return s;
    if (!progressed) break;
  }
  input_.erase(0, pos_);
  pos_ = 0;
  return {};
}

core::Status ChunkReader::finish(Stream& s, std::vector<Message>& out) {
  Message m;
  m.type = s.type;
  m.stream_id = s.stream_id;
  m.timestamp = s.timestamp;
  m.payload = std::move(s.partial);
  s.partial.clear();
  pending_ -= m.payload.size();
  if (m.type == kSetChunkSize) {
    if (m.payload.size() < 4) return core::fail("short set-chunk-size message");
    const std::uint32_t size = read_be32(m.payload);
    if (size == 0 || size > 0x7FFFFFFF) return core::fail("invalid chunk size " + std::to_string(size));
    chunk_size_ = size;
  } else if (m.type == kAbort) {
    if (m.payload.size() < 4) return core::fail("short abort message");
    auto it = streams_.find(read_be32(m.payload));
    if (it != streams_.end()) {
      pending_ -= it->second.partial.size();
      it->second.partial.clear();
    }
  }
  out.push_back(std::move(m));
  return {};
}

core::Status ChunkReader::step(std::vector<Message>& out, bool& progressed) {
  const std::string_view in(input_);
  std::size_t avail = in.size() - pos_;
  if (body_stream_) {
    if (avail == 0) return {};
    Stream& s = streams_[*body_stream_];
    const std::size_t n = std::min<std::size_t>(avail, body_left_);
    if (pending_ + n > kMaxPendingBytes) return core::fail("too much data in unfinished messages");
    s.partial.append(in.substr(pos_, n));
    pending_ += n;
    pos_ += n;
    body_left_ -= static_cast<std::uint32_t>(n);
    progressed = true;
    if (body_left_ == 0) {
      body_stream_.reset();
      if (s.partial.size() == s.length) return finish(s, out);
    }
    return {};
  }
  if (avail < 1) return {};
  std::size_t p = pos_;
  const auto b0 = static_cast<unsigned char>(in[p]);
  const unsigned fmt = b0 >> 6;
  std::uint32_t csid = b0 & 0x3F;
  std::size_t basic = 1;
  if (csid == 0) basic = 2;
  if (csid == 1) basic = 3;
  static constexpr std::array<std::size_t, 4> kHeader = {11, 7, 3, 0};
  if (avail < basic + kHeader[fmt]) return {};
  if (csid == 0) csid = 64 + static_cast<unsigned char>(in[p + 1]);
  if (csid == 1) csid = 64 + static_cast<unsigned char>(in[p + 1]) + 256u * static_cast<unsigned char>(in[p + 2]);
  p += basic;

  auto it = streams_.find(csid);
  if (it == streams_.end()) {
    if (streams_.size() >= kMaxChunkStreams) return core::fail("too many chunk streams");
    if (fmt != 0) return core::fail("a chunk continues a stream that has no header");
  }
  Stream probe = it == streams_.end() ? Stream{} : it->second;
  if (fmt != 0 && !probe.has_header) return core::fail("a chunk continues a stream that has no header");

  std::uint32_t ts_field = 0;
  if (fmt <= 2) {
    ts_field = (static_cast<std::uint32_t>(static_cast<unsigned char>(in[p])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(in[p + 1])) << 8) |
               static_cast<unsigned char>(in[p + 2]);
  }
  std::uint32_t length = probe.length;
  std::uint8_t type = probe.type;
  std::uint32_t stream_id = probe.stream_id;
  if (fmt <= 1) {
    length = (static_cast<std::uint32_t>(static_cast<unsigned char>(in[p + 3])) << 16) |
             (static_cast<std::uint32_t>(static_cast<unsigned char>(in[p + 4])) << 8) |
             static_cast<unsigned char>(in[p + 5]);
    type = static_cast<std::uint8_t>(in[p + 6]);
  }
  if (fmt == 0) {
    stream_id = static_cast<std::uint32_t>(static_cast<unsigned char>(in[p + 7])) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(in[p + 8])) << 8) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(in[p + 9])) << 16) |
                (static_cast<std::uint32_t>(static_cast<unsigned char>(in[p + 10])) << 24);
  }
  p += kHeader[fmt];
  const bool extended = fmt <= 2 ? ts_field == 0xFFFFFF : probe.extended;
  std::uint32_t ext = 0;
  if (extended) {
    if (in.size() - p < 4) return {};
    ext = read_be32(in.substr(p, 4));
    p += 4;
  }

  // The whole header is in: commit it.
  Stream& s = streams_[csid];
  const bool starts_message = s.partial.empty();
  if (fmt <= 2 && !starts_message) return core::fail("a new message header interrupts an unfinished message");
  s.has_header = true;
  s.extended = extended;
  s.length = length;
  s.type = type;
  s.stream_id = stream_id;
  const std::uint32_t value = extended ? ext : ts_field;
  if (fmt == 0) {
    s.timestamp = value;
    s.delta = 0;
  } else if (fmt <= 2) {
    s.delta = value;
    s.timestamp += value;
  } else if (starts_message) {
    s.timestamp += s.delta;  // a type-3 chunk that starts a message repeats the last delta
  }
  pos_ = p;
  progressed = true;
  if (length == 0) return finish(s, out);
  body_stream_ = csid;
  body_left_ = std::min<std::uint32_t>(chunk_size_, length - static_cast<std::uint32_t>(s.partial.size()));
  return {};
}

void ChunkWriter::write(std::uint32_t csid, std::uint8_t type, std::uint32_t stream_id, std::uint32_t timestamp,
                        std::string_view payload, std::string& out) const {
  const bool extended = timestamp >= 0xFFFFFF;
  auto basic = [&](unsigned fmt) {
    if (csid < 64) {
      out += static_cast<char>((fmt << 6) | csid);
    } else if (csid < 320) {
      out += static_cast<char>(fmt << 6);
      out += static_cast<char>(csid - 64);
    } else {
      out += static_cast<char>((fmt << 6) | 1);
      out += static_cast<char>((csid - 64) & 0xFF);
      out += static_cast<char>((csid - 64) >> 8);
    }
  };
  basic(0);
  put_be(out, extended ? 0xFFFFFF : timestamp, 3);
  put_be(out, static_cast<std::uint32_t>(payload.size()), 3);
  out += static_cast<char>(type);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((stream_id >> (8 * i)) & 0xFF);
  if (extended) put_be(out, timestamp, 4);
  std::size_t offset = 0;
  for (;;) {
    const std::size_t n = std::min<std::size_t>(chunk_size_, payload.size() - offset);
    out.append(payload.substr(offset, n));
    offset += n;
    if (offset >= payload.size()) break;
    basic(3);
    if (extended) put_be(out, timestamp, 4);
  }
}

std::string control_u32(const ChunkWriter& writer, std::uint8_t type, std::uint32_t value) {
  std::string payload;
  put_be(payload, value, 4);
  std::string out;
  writer.write(2, type, 0, 0, payload, out);
  return out;
}

std::string peer_bandwidth(const ChunkWriter& writer, std::uint32_t window, std::uint8_t limit_type) {
  std::string payload;
  put_be(payload, window, 4);
  payload += static_cast<char>(limit_type);
  std::string out;
  writer.write(2, kSetPeerBandwidth, 0, 0, payload, out);
  return out;
}

std::string user_control(const ChunkWriter& writer, std::uint16_t event, std::uint32_t value) {
  std::string payload;
  put_be(payload, event, 2);
  put_be(payload, value, 4);
  std::string out;
  writer.write(2, kUserControl, 0, 0, payload, out);
  return out;
}

}  // namespace relay::rtmp
