#include "relay/media.hpp"

namespace relay {

MediaClass classify_video(const std::string& p) {
  if (p.empty()) return MediaClass::frame;
  const auto b = static_cast<unsigned char>(p[0]);
  if (b & 0x80) {
    const unsigned packet_type = b & 0x0F;
    if (packet_type == 0 || packet_type == 5) return MediaClass::sequence_header;
    return ((b >> 4) & 7) == 1 ? MediaClass::keyframe : MediaClass::frame;
  }
  const unsigned codec = b & 0x0F;
  if ((codec == 7 || codec == 12) && p.size() >= 2 && p[1] == 0) return MediaClass::sequence_header;
  return (b >> 4) == 1 ? MediaClass::keyframe : MediaClass::frame;
}

MediaClass classify_audio(const std::string& p) {
  if (p.empty()) return MediaClass::frame;
  const auto b = static_cast<unsigned char>(p[0]);
  const unsigned format = b >> 4;
  if (format == 9) return (b & 0x0F) == 0 ? MediaClass::sequence_header : MediaClass::frame;
  if (format == 10 && p.size() >= 2) return p[1] == 0 ? MediaClass::sequence_header : MediaClass::frame;
  return MediaClass::frame;
}

}  // namespace relay
