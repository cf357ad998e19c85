// The OBS address as users type it; the WebSocket itself is tested with
// the network layer (tests/net).
#include "obs/address.hpp"

#include <gtest/gtest.h>

namespace obs::address {
namespace {

TEST(ObsAddress, AcceptedAddresses) {
  struct Case {
    std::string address;
    Endpoint endpoint;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:4455", {"127.0.0.1", 4455, "/"}},
      {"localhost", {"localhost", 4455, "/"}},
      {"  WS://127.0.0.1:4455/x?y=1 ", {"127.0.0.1", 4455, "/x?y=1"}},
      {"127.0.0.1:4456", {"127.0.0.1", 4456, "/"}},
      {"ws://[::1]:4455", {"::1", 4455, "/"}},
      {"ws://[::1]", {"::1", 4455, "/"}},
      {"ws://127.0.0.1:+80", {"127.0.0.1", 80, "/"}},
      {"ws://host:65535/a#b", {"host", 65535, "/a#b"}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_url(c.address);
    ASSERT_TRUE(parsed) << c.address << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, c.endpoint) << c.address;
  }
}

TEST(ObsAddress, RefusedAddresses) {
  struct Case {
    std::string address;
    std::string detail;
  };
  const Case cases[] = {
      {"wss://127.0.0.1:4455", "wss:// is not supported; obs-websocket serves plain ws://"},
      {"WSS://127.0.0.1", "wss:// is not supported; obs-websocket serves plain ws://"},
      {"tcp://127.0.0.1:4455", "unsupported scheme tcp://"},
      {"ws://user:pw@127.0.0.1:4455", "credentials in the URL are not supported"},
      {"ws://[::1]x", "bad port"},
      {"ws://[::1", "unterminated IPv6 address"},
      {"ws://127.0.0.1:0", "bad port 0"},
      {"ws://127.0.0.1:65536", "bad port 65536"},
      {"ws://127.0.0.1:", "bad port "},
      {"ws://127.0.0.1:80a", "bad port 80a"},
      {"ws://127.0.0.1:++80", "bad port ++80"},
      {"ws://:4455", "missing host"},
      {"ws://", "missing host"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_url(c.address);
    ASSERT_FALSE(parsed) << c.address;
    EXPECT_EQ(parsed.error().kind(), Error::Kind::InvalidUrl);
    EXPECT_EQ(parsed.error().text(), c.detail) << c.address;
  }
  EXPECT_EQ(parse_url("wss://x").error().display(),
            "invalid OBS URL: wss:// is not supported; obs-websocket serves plain ws://");
}

}  // namespace
}  // namespace obs::address
