#include "obs/error.hpp"

#include <gtest/gtest.h>

namespace obs {
namespace {

TEST(ObsError, DisplayTexts) {
  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {Error::invalid_url("missing host"), "invalid OBS URL: missing host"},
      {Error::io(IoKind::connection_refused, "Connection refused (os error 111)"), "Connection refused (os error 111)"},
      {Error::handshake("bad Sec-WebSocket-Accept"), "handshake failed: bad Sec-WebSocket-Accept"},
      {Error::auth("OBS rejected the WebSocket password"), "OBS rejected the WebSocket password"},
      {Error::closed(4009, ""), "connection closed (4009 AuthenticationFailed)"},
      {Error::closed(std::nullopt, "bye"), "connection closed: bye"},
      {Error::closed(1001, "bye"), "connection closed (1001 GoingAway): bye"},
      {Error::closed(4001, ""), "connection closed (4001 Unknown)"},
      {Error::closed(std::nullopt, ""), "connection closed"},
      {Error::timeout(), "timed out waiting for OBS"},
      {Error::request("CreateInput", 601, "x"), "CreateInput failed (601 ResourceAlreadyExists): x"},
      {Error::request("CreateInput", 999, std::nullopt), "CreateInput failed (999 Unknown)"},
      {Error::request("CreateInput", 0, ""), "CreateInput failed (0 Unknown): "},
      {Error::request("Sleep", 207, std::nullopt), "Sleep failed (207 NotReady)"},
      {Error::protocol("batch response without results"), "protocol error: batch response without results"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(ObsError, NamesOfCodes) {
  EXPECT_EQ(status_name(10), "NoError");
  EXPECT_EQ(status_name(206), "UnsupportedRequestBatchExecutionType");
  EXPECT_EQ(status_name(404), "TooManyRequestFields");
  EXPECT_EQ(status_name(703), "CannotAct");
  EXPECT_EQ(status_name(0), "Unknown");
  EXPECT_EQ(close_code_name(1000), "Normal");
  EXPECT_EQ(close_code_name(4012), "UnsupportedFeature");
  EXPECT_EQ(close_code_name(1005), "Unknown");
}

TEST(ObsError, UserSentences) {
  const std::string url = "ws://127.0.0.1:4455";
  for (IoKind kind : {IoKind::connection_refused, IoKind::connection_reset, IoKind::address_not_available}) {
    EXPECT_EQ(Error::io(kind, "Connection refused (os error 111)").user_text(url),
              "OBS is not reachable at ws://127.0.0.1:4455 (Connection refused (os error 111)). Start OBS and turn on "
              "Tools > WebSocket Server Settings > Enable WebSocket server.");
  }
  EXPECT_EQ(Error::auth("OBS requires a WebSocket password").user_text(url),
            "OBS requires a WebSocket password. Set it in kivo-tools (Settings tab) or KIVO_OBS_PASSWORD; OBS shows it "
            "under Tools > WebSocket Server Settings > Show Connect Info.");
  EXPECT_EQ(Error::timeout().user_text(url), "OBS at ws://127.0.0.1:4455 did not answer in time.");
  EXPECT_EQ(Error::io(IoKind::other, "Broken pipe").user_text(url),
            "Cannot connect to OBS at ws://127.0.0.1:4455: Broken pipe");
  EXPECT_EQ(Error::handshake("x").user_text(url), "Cannot connect to OBS at ws://127.0.0.1:4455: handshake failed: x");
}

}  // namespace
}  // namespace obs
