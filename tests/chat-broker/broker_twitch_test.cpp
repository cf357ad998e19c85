// kivo_chat_broker reading a Twitch channel from loopback fakes of Twitch's
// sign-in check, Helix and chat over TLS (IRC with tags), reached through the
// test host map and trusted through the test's own CA.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <csignal>

#include <nlohmann/json.hpp>

#include "chat/config.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/tls_peer.hpp"


namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "fakeaccesstoken0123456789";
constexpr std::string_view kClient = "kivotestclient";


// Twitch chat as the fake plays it: the first connection joins, shows two
// messages, answers a PING, deletes one message on request and drops on
// request; every later one is dropped right after JOIN.
struct IrcScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;             // every line received
  std::vector<Clock::time_point> connections;  // when each one was taken
  bool pong = false;
  bool clear = false;
  bool drop = false;

  void received(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    if (line == "PONG :tmi.twitch.tv") pong = true;
    changed.notify_all();
  }
  bool wait_for(const std::function<bool()>& ready) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, ready);
  }
  void set(bool IrcScript::*flag) {
    std::lock_guard lock(mutex);
    this->*flag = true;
    changed.notify_all();
  }
};

void play(IrcScript& script, test_support::TlsConnection& connection) {
  std::size_t index = 0;
  {
    std::lock_guard lock(script.mutex);
    index = script.connections.size();
    script.connections.push_back(Clock::now());
  }
  while (true) {
    auto line = connection.read_line(10s);
    if (!line) return;
    script.received(*line);
    if (line->starts_with("JOIN ")) break;
  }
  if (index > 0) return;  // dropped at once
  const std::string hostile = "<img src=x onerror=alert(1)>";
  connection.write(":tmi.twitch.tv 001 bot :Welcome, GLHF!\r\n"
                   "@room-id=42 :tmi.twitch.tv ROOMSTATE #chan\r\n"
                   "@display-name=" + std::string("\\simg\\ssrc=x") + ";id=aaaa-1111;mod=0;room-id=42;user-id=7 "
                   ":v!v@v.tmi.twitch.tv PRIVMSG #chan :" + hostile + "\r\n"
                   "@display-name=Seller;id=bbbb-2222;mod=0;room-id=42;user-id=8 "
                   ":s!s@s.tmi.twitch.tv PRIVMSG #chan :Cheap! BUY FOLLOWERS here\r\n"
                   "@display-name=Other;id=cccc-3333;mod=0;room-id=43;user-id=9 "
                   ":o!o@o.tmi.twitch.tv PRIVMSG #chan :from another room\r\n"
                   "PING :tmi.twitch.tv\r\n");
  // Keep reading (the PONG) until told to go on.
  while (true) {
    {
      std::lock_guard lock(script.mutex);
      if (script.clear) break;
    }
    if (auto line = connection.read_line(200ms)) script.received(*line);
  }
  connection.write("@login=v;room-id=42;target-msg-id=aaaa-1111 :tmi.twitch.tv CLEARMSG #chan :" + hostile + "\r\n");
  script.wait_for([&] { return script.drop; });
}

struct Broker {
  platform::process::Child child;
  std::string out;
  std::string err;

  void drain() {
    std::array<char, 4096> buffer{};
    for (auto* pipe : {&child.out, &child.err}) {
      auto& text = pipe == &child.out ? out : err;
      while (true) {
        auto n = pipe->read_for(buffer, 50ms);
        if (!n || *n == 0) break;
        text.append(buffer.data(), *n);
      }
    }
  }
};

nlohmann::json state_of(std::uint16_t port, const std::string& token) {
  auto reply = test_support::http_request(port, "GET", "/api/state", "X-Kivo-Token: " + token + "\r\n");
  if (!reply || reply->status != 200) return nlohmann::json::object();
  return nlohmann::json::parse(reply->body, nullptr, false);
}

bool has_message(const nlohmann::json& state, std::string_view id) {
  if (!state.contains("messages")) return false;
  for (const auto& m : state["messages"]) {
    if (m.value("messageId", "") == id) return true;
  }
  return false;
}

TEST(ChatBrokerTwitch, ReadsModeratesAndReconnectsWithGrowingPauses) {
  test_support::TestCa ca;
  const auto certificate = ca.issue({"id.twitch.tv", "api.twitch.tv", "irc.chat.twitch.tv"}, {});
  test_support::DataFolder data;
  const auto ca_file = data.write("test-ca.pem", ca.certificate_pem());

  test_support::HttpsFake twitch(certificate, [](const test_support::FakeRequest& request) {
    if (request.method == "GET" && request.target == "/oauth2/validate") {
      return test_support::FakeResponse{
          200, nlohmann::json{{"client_id", kClient},
                              {"login", "bot"},
                              {"user_id", "1000"},
                              {"scopes", {"chat:read", "user:write:chat", "moderator:manage:chat_messages"}},
                              {"expires_in", 3600}}
                   .dump()};
    }
    if (request.method == "GET" && request.target == "/helix/users?login=chan") {
      return test_support::FakeResponse{200, R"({"data":[{"id":"42","login":"chan"}]})"};
    }
    if (request.method == "DELETE" && request.target.starts_with("/helix/moderation/chat?")) {
      return test_support::FakeResponse{204, ""};
    }
    return test_support::FakeResponse{404, R"({"error":"Not Found","status":404,"message":""})"};
  });
  IrcScript script;
  test_support::TlsPeer irc(certificate, [&script](test_support::TlsConnection& c) { play(script, c); });

  chat::Config config;
  config.listen = "127.0.0.1:" + std::to_string(test_support::free_loopback_port());
  config.token = std::string(64, 'b');
  config.auto_mod = true;
  config.sources = {{chat::Platform::twitch, "chan", std::string(kClient), true}};
  const auto settings = data.write("chat.json", config.to_text());
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(config.listen.substr(10)));

  platform::process::Command command;
  command.program = KIVO_CHAT_BROKER_PROGRAM;
  command.args = {"--config", settings.string()};
  command.out = platform::process::Stream::pipe;
  command.err = platform::process::Stream::pipe;
  const std::string http_port = std::to_string(twitch.port());
  command.env = {{"KIVO_TOOLS_DATA_DIR", data.path().string()},
                 {"KIVO_TOOLS_TWITCH_TOKEN", std::string(kToken)},
                 {"KIVO_TEST_CONNECT_TO", "id.twitch.tv:443:127.0.0.1:" + http_port + ",api.twitch.tv:443:127.0.0.1:" +
                                              http_port + ",irc.chat.twitch.tv:6697:127.0.0.1:" +
                                              std::to_string(irc.port())},
                 {"KIVO_TEST_CA", ca_file.string()}};
  auto started = platform::process::spawn(std::move(command));
  ASSERT_TRUE(started) << started.error().message();
  Broker broker{std::move(*started), {}, {}};

  nlohmann::json state;
  const bool connected = test_support::eventually(
      [&] {
        state = state_of(port, config.token);
        return has_message(state, "aaaa-1111") && state.dump().find("Connected") != std::string::npos;
      },
      30s);
  broker.drain();
  ASSERT_TRUE(connected) << "waited for the message and Connected: " << state.dump() << " " << broker.err;

  // The message and its sender's name stay text; another room's line is not shown.
  const auto& first = state["messages"][0];
  EXPECT_EQ(first["text"], "<img src=x onerror=alert(1)>");
  EXPECT_EQ(first["name"], " img src=x");
  EXPECT_FALSE(has_message(state, "cccc-3333"));

  // The phrase filter deleted the spam on Twitch and kept it out.
  EXPECT_TRUE(test_support::eventually([&] {
    for (const auto& r : twitch.requests()) {
      if (r.method == "DELETE" &&
          r.target == "/helix/moderation/chat?broadcaster_id=42&moderator_id=1000&message_id=bbbb-2222") {
        return true;
      }
    }
    return false;
  })) << "waited for the moderation DELETE";
  EXPECT_FALSE(has_message(state_of(port, config.token), "bbbb-2222"));
  for (const auto& r : twitch.requests()) {
    if (!r.target.starts_with("/helix/")) continue;  // the sign-in check carries no client id
    EXPECT_EQ(r.headers.count("client-id") ? r.headers.at("client-id") : "", kClient) << r.target;
  }

  // PING got its PONG; the login went as PASS, NICK, CAP, JOIN.
  EXPECT_TRUE(script.wait_for([&] { return script.pong; })) << "waited for PONG";
  {
    std::lock_guard lock(script.mutex);
    ASSERT_GE(script.lines.size(), 4u);
    EXPECT_EQ(script.lines[0], "PASS oauth:" + std::string(kToken));
    EXPECT_EQ(script.lines[1], "NICK bot");
    EXPECT_EQ(script.lines[2], "CAP REQ :twitch.tv/tags twitch.tv/commands");
    EXPECT_EQ(script.lines[3], "JOIN #chan");
  }

  // CLEARMSG removes the message.
  script.set(&IrcScript::clear);
  EXPECT_TRUE(test_support::eventually([&] { return !has_message(state_of(port, config.token), "aaaa-1111"); }))
      << "waited for the CLEARMSG to remove the message";

  // Dropped, the reader comes back after 1, 2 and 4 seconds.
  script.set(&IrcScript::drop);
  ASSERT_TRUE(script.wait_for([&] { return script.connections.size() >= 4; })) << "waited for three reconnects";
  {
    std::lock_guard lock(script.mutex);
    const auto gap = [&](std::size_t i) { return script.connections[i] - script.connections[i - 1]; };
    EXPECT_GE(gap(2), 1900ms);
    EXPECT_GE(gap(3), 3900ms);
    EXPECT_LT(gap(3), 30s);
  }

  broker.child.signal(SIGTERM);
  auto ended = broker.child.wait_for(20s);
  ASSERT_TRUE(ended && *ended);
  broker.drain();
  // No token in anything the broker wrote.
  EXPECT_EQ(broker.out.find(kToken), std::string::npos);
  EXPECT_EQ(broker.err.find(kToken), std::string::npos);
  irc.stop();
}

}  // namespace
