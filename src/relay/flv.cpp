#include "relay/flv.hpp"

namespace relay::encoder {
namespace {

void put_be(std::string& out, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads exactly `n` bytes; false on an early end or an error.
bool read_exact(const ReadFn& read, char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = read(buffer + got, n - got);
    if (!r || *r == 0) return false;
    got += *r;
  }
  return true;
}

std::uint32_t be(const unsigned char* b, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

std::string flv_header() { return std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13); }

std::string flv_tag_header(std::uint8_t type, std::uint32_t size, std::uint32_t timestamp) {
  std::string h;
  h += static_cast<char>(type);
  put_be(h, size, 3);
  put_be(h, timestamp & 0xFFFFFF, 3);
  h += static_cast<char>(timestamp >> 24);
  put_be(h, 0, 3);
  return h;
}

void write_flv(const std::shared_ptr<Subscriber>& feed, platform::process::Pipe pipe) {
  const std::string header = flv_header();
  if (!pipe.write_all(header)) {
    std::vector<Media> batch;
    bool ok = true;
    while (ok) {
      batch.clear();
      const Subscriber::Take take = feed->take_batch(batch);
      if (take == Subscriber::Take::closed) break;
      for (const Media& item : batch) {
        if (item.kind == Media::Kind::metadata) continue;
        const std::string& payload = *item.payload;
        if (payload.size() > 16777215) {
          ok = false;
          break;
        }
        const auto size = static_cast<std::uint32_t>(payload.size());
        std::string footer;
        put_be(footer, size + 11, 4);
        if (pipe.write_all(flv_tag_header(item.kind == Media::Kind::video ? 9 : 8, size, item.timestamp)) ||
            pipe.write_all(payload) || pipe.write_all(footer)) {
          ok = false;
          break;
        }
      }
    }
  }
  pipe.close();
}

std::optional<std::string> read_flv(MediaHub& hub, std::uint64_t session, const ReadFn& read) {
  unsigned char header[9];
  if (!read_exact(read, reinterpret_cast<char*>(header), 9)) return std::string("Missing FLV header");
  if (header[0] != 'F' || header[1] != 'L' || header[2] != 'V' || be(header + 5, 4) != 9)
    return std::string("Invalid encoder FLV header");
  unsigned char first[4];
  if (!read_exact(read, reinterpret_cast<char*>(first), 4)) return std::string("Truncated FLV header");
  for (;;) {
    unsigned char tag[11];
    auto r = read(reinterpret_cast<char*>(tag), 1);
    if (!r) return std::string("Cannot read FLV tag");
    if (*r == 0) return std::nullopt;
    if (!read_exact(read, reinterpret_cast<char*>(tag) + 1, 10)) return std::string("Truncated FLV tag");
    const std::uint32_t size = be(tag + 1, 3);
    const std::uint32_t timestamp = (static_cast<std::uint32_t>(tag[7]) << 24) | be(tag + 4, 3);
    std::string payload(size, '\0');
    if (size > 0 && !read_exact(read, payload.data(), size)) return std::string("Truncated FLV body");
    unsigned char footer[4];
    if (!read_exact(read, reinterpret_cast<char*>(footer), 4)) return std::string("Truncated FLV footer");
    if (be(footer, 4) != size + 11) return std::string("Invalid FLV footer");
    if (tag[0] == 9) {
      const MediaClass c = classify_video(payload);
      hub.publish(session, Media::video(std::make_shared<const std::string>(std::move(payload)), timestamp, c));
    } else if (tag[0] == 8) {
      const MediaClass c = classify_audio(payload);
      hub.publish(session, Media::audio(std::make_shared<const std::string>(std::move(payload)), timestamp, c));
    }
  }
}

std::optional<std::string> read_flv(MediaHub& hub, std::uint64_t session, platform::process::Pipe pipe) {
  auto result = read_flv(hub, session, [&pipe](char* buffer, std::size_t size) {
    return pipe.read(std::span<char>(buffer, size));
  });
  pipe.close();
  return result;
}

}  // namespace relay::encoder
