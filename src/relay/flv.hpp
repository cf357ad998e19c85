// The FLV stream between a shared re-encoder and its FFmpeg child: items of
// a subscriber written as FLV audio and video tags, and FLV read back into
// items of a hub. Script tags are neither written nor kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay/media_hub.hpp"
#include "platform/process.hpp"

namespace relay::encoder {

// The 13 bytes every written stream starts with.
std::string flv_header();
// One tag: 11-byte header, payload, previous tag size. The payload must be
// at most 16,777,215 bytes.
std::string flv_tag_header(std::uint8_t type, std::uint32_t size, std::uint32_t timestamp);

// Writes the header, then the feed's items until it is closed and empty or
// a write fails; closes the pipe.
void write_flv(const std::shared_ptr<Subscriber>& feed, platform::process::Pipe pipe);

// A source of bytes: fills up to `size`, 0 at the end, or an error.
using ReadFn = std::function<std::expected<std::size_t, std::error_code>(char* buffer, std::size_t size)>;

// Reads FLV and publishes its audio and video under `session`; nothing at a
// clean end, or the failure's text.
std::optional<std::string> read_flv(MediaHub& hub, std::uint64_t session, const ReadFn& read);
std::optional<std::string> read_flv(MediaHub& hub, std::uint64_t session, platform::process::Pipe pipe);

}  // namespace relay::encoder
