#include "media/transcode_process.hpp"

#include <deque>

namespace media::transcode::process {

std::vector<std::uint8_t> read_tail(platform::process::Pipe pipe, std::size_t limit, std::atomic<bool>* truncated) {
  constexpr std::size_t chunk = 4'096;
  // A deque drops its front without moving the rest: the tail stays cheap
  // however much the child writes.
  std::deque<std::uint8_t> kept;
  char buffer[chunk];
  for (;;) {
    auto n = pipe.read(buffer);
    if (!n || *n == 0) break;
    kept.insert(kept.end(), buffer, buffer + *n);
    if (kept.size() > limit) {
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - limit));
      if (truncated != nullptr) truncated->store(true);
    }
  }
  pipe.close();
  return {kept.begin(), kept.end()};
}

std::vector<std::uint8_t> read_error_bytes(platform::process::Pipe pipe) {
  return read_tail(std::move(pipe), error_tail_bytes, nullptr);
}

std::vector<std::uint8_t> read_output_tail(platform::process::Pipe pipe, const std::shared_ptr<std::atomic<bool>>& truncated) {
  return read_tail(std::move(pipe), output_tail_bytes, truncated.get());
}

}  // namespace media::transcode::process
