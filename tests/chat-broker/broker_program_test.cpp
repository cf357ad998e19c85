// kivo_chat_broker as a process: its example settings, a held port, and a
// run that serves its overlay state until SIGINT or SIGTERM ends it at once.
#include <gtest/gtest.h>

#include <array>
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "chat-broker/broker.hpp"
#include "chat/config.hpp"
#include "platform/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

platform::process::Child start(const test_support::DataFolder& data, std::vector<std::string> args) {
  platform::process::Command command;
  command.program = KIVO_CHAT_BROKER_PROGRAM;
  command.args = std::move(args);
  command.out = platform::process::Stream::pipe;
  command.err = platform::process::Stream::pipe;
  command.env = {{"KIVO_TOOLS_DATA_DIR", data.path().string()}};
  auto child = platform::process::spawn(std::move(command));
  EXPECT_TRUE(child) << child.error().message();
  return std::move(*child);
}

// Reads `pipe` until `enough` holds for what arrived, the stream ends or `limit` passes.
std::string read_until(platform::process::Pipe& pipe, const std::function<bool(const std::string&)>& enough,
                       std::chrono::milliseconds limit) {
  std::string text;
  std::array<char, 4096> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!enough(text) && std::chrono::steady_clock::now() < deadline) {
    auto n = pipe.read_for(buffer, 200ms);
    if (!n) {
      if (n.error() == std::errc::timed_out) continue;
      break;
    }
    if (*n == 0) break;
    text.append(buffer.data(), *n);
  }
  return text;
}

TEST(ChatBrokerProgram, ExampleSettingsAreValidWithAFreshToken) {
  test_support::DataFolder data;
  auto child = start(data, {"--example-config"});
  const std::string out = read_until(child.out, [](const std::string&) { return false; }, 20s);
  auto ended = child.wait_for(20s);
  ASSERT_TRUE(ended && *ended);
  EXPECT_TRUE((*ended)->success());
  auto config = chat::Config::parse(out);
  ASSERT_TRUE(config) << out;
  EXPECT_FALSE(config->validate());
  EXPECT_EQ(config->token.size(), 64u);
}

TEST(ChatBrokerProgram, BadArgumentsAndBadSettingsEndWithTheirSentence) {
  test_support::DataFolder data;
  chat::Config invalid;
  invalid.token = std::string(64, 'e');
  invalid.text_color = "red";
  data.write("bad.json", invalid.to_text());
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, std::string(chat_broker::usage)},
      {{"--config", (data / "bad.json").string()}, "Text color must be a hex color such as #293e47"},
  };
  for (const Case& c : cases) {
    auto child = start(data, c.args);
    const std::string err = read_until(child.err, [](const std::string&) { return false; }, 20s);
    auto ended = child.wait_for(20s);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ((*ended)->code, 1);
    EXPECT_EQ(err, c.err + "\n");
  }
}

// A loopback listener the test holds; its port.
struct HeldPort {
  int fd = -1;
  std::uint16_t port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~HeldPort() { ::close(fd); }
};

TEST(ChatBrokerProgram, ServesUntilASignalEndsItAtOnce) {
  for (int signal : {SIGINT, SIGTERM}) {
    test_support::DataFolder data;
    chat::Config config;
    const std::uint16_t port = test_support::free_loopback_port();
    config.listen = "127.0.0.1:" + std::to_string(port);
    config.token = std::string(64, 'f');
    data.write("chat.json", config.to_text());
    auto child = start(data, {"--config", (data / "chat.json").string()});
    const std::string out =
        read_until(child.out, [](const std::string& t) { return t.find('\n') != std::string::npos; }, 20s);
    ASSERT_EQ(out, std::string(chat_broker::listening_line) + "\n");
    auto state = test_support::http_request(port, "GET", "/api/state", "X-Kivo-Token: " + config.token + "\r\n");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_NE(state->body.find("\"messages\":[]"), std::string::npos) << state->body;
    EXPECT_EQ(test_support::http_request(port, "GET", "/api/state")->status, 401);
    child.signal(signal);
    auto ended = child.wait_for(20s);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ((*ended)->signal, signal);
    // It ends at once and writes nothing.
    EXPECT_EQ(read_until(child.err, [](const std::string&) { return false; }, 2s), "");
  }
}

TEST(ChatBrokerProgram, AHeldPortEndsTheStartWithItsSentence) {
  test_support::DataFolder data;
  HeldPort held;
  ASSERT_NE(held.port, 0);
  chat::Config config;
  config.listen = "127.0.0.1:" + std::to_string(held.port);
  config.token = std::string(64, 'f');
  data.write("chat.json", config.to_text());
  auto child = start(data, {"--config", (data / "chat.json").string()});
  const std::string err = read_until(child.err, [](const std::string&) { return false; }, 20s);
  auto ended = child.wait_for(20s);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ((*ended)->code, 1);
  EXPECT_EQ(err, "Cannot bind chat listener; choose a free port\n");
}

}  // namespace
