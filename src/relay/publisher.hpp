// One publishing RTMP connection to a destination: opened (transport, RTMP
// handshake, connect, createStream, publish) and accepted within 10 s of the
// start, or one sentence saying why not. Owned by one output thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "relay/rtmp_session.hpp"
#include "relay/transport.hpp"

namespace relay {

class Publisher {
 public:
  static core::Result<std::unique_ptr<Publisher>> open(const Target& target, const std::string& key,
                                                       const std::atomic<bool>& stop);

  // Hands the server's bytes to the RTMP client and flushes what it answers.
  core::Result<std::vector<rtmp::ClientEvent>> feed(std::string_view bytes);
  // Writes the pending output in one write; `written` gets its size.
  core::Status flush(std::uint64_t* written = nullptr);
  // Queues one item for the next flush; the RTMP client's text when it refuses.
  core::Status queue(const Media& item);
  // deleteStream, TLS close-notify and a socket shutdown; errors ignored.
  void close();

  net::Transport& transport() { return transport_; }
  std::vector<char>& read_buffer() { return read_buffer_; }

 private:
  Publisher(net::Transport transport, rtmp::ClientSettings settings)
      : transport_(std::move(transport)), client_(std::move(settings)) {}
  net::Transport transport_;
  rtmp::ClientSession client_;
  std::vector<char> read_buffer_ = std::vector<char>(16384);
};

// "the server refused to publish (<reason>). Check the stream key." for an
// error-level reply, from its first object's code and description.
std::optional<std::string> refusal_of(const std::vector<amf0::Value>& values);

}  // namespace relay
