// One WebSocket message, as the client and the server hand them over.
#pragma once

#include <string>

namespace net {

struct WsMessage {
  bool binary = false;  // false: text (UTF-8)
  std::string data;
  bool operator==(const WsMessage&) const = default;
};

}  // namespace net
