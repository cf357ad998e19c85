// The session against a scripted server: handshake, routing of responses,
// the end of a session, and the request API's reading of answers.
#include "obs/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <sys/socket.h>

#include "obs/shared.hpp"

#include "support/ws_script.hpp"

namespace obs {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::WsPeer;
using test_support::WsScriptServer;

ConnectOptions options_for(const WsScriptServer& server, std::string password = "", std::chrono::nanoseconds timeout = 3s) {
  ConnectOptions options;
  options.url = server.url();
  options.password = std::move(password);
  options.timeout = timeout;
  return options;
}

TEST(ObsSession, AuthenticationString) {
  // base64(sha256(base64(sha256("supersecretpassword" + salt)) + challenge)), as obs-websocket computes it.
  EXPECT_EQ(client::authentication_string("supersecretpassword", "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=",
                                          "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST(ObsSession, HandshakeWithAndWithoutAuthentication) {
  std::promise<std::string> identify_text;
  WsScriptServer no_auth([&](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    peer.send_json({{"op", 5}, {"d", {{"eventType", "Early"}}}});  // skipped before Hello
    peer.send_json({{"op", 0}, {"d", {{"obsStudioVersion", "29.0.2"}, {"obsWebSocketVersion", "5.1.0"}}}});
    auto frame = peer.read_frame();
    identify_text.set_value(frame ? frame->payload : "");
    peer.send_json({{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
    peer.read_frame();
  });
  ConnectOptions options = options_for(no_auth, "unused");
  options.event_subscriptions = 4095;
  auto session = client::connect(options);
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(identify_text.get_future().get(), R"({"d":{"eventSubscriptions":4095,"rpcVersion":1},"op":1})");
  EXPECT_EQ((*session)->obs_studio_version, "29.0.2");
  EXPECT_EQ((*session)->obs_websocket_version, "5.1.0");
  EXPECT_EQ((*session)->rpc_version, 1u);
  EXPECT_TRUE((*session)->alive());

  std::promise<json> identify;
  WsScriptServer with_auth([&](WsPeer& peer) {
    auto d = peer.handshake("pw");
    identify.set_value(d.value_or(json()));
    peer.read_frame();
  });
  auto authed = client::connect(options_for(with_auth, "pw"));
  ASSERT_TRUE(authed);
  EXPECT_EQ(identify.get_future().get()["authentication"], client::authentication_string("pw", "sa", "ch"));

  WsScriptServer wants_password([&](WsPeer& peer) {
    peer.read_request();
    peer.accept();
    peer.send_json({{"op", 0}, {"d", {{"authentication", {{"challenge", "c"}, {"salt", "s"}}}}}});
    peer.read_frame(2000);
  });
  auto refused = client::connect(options_for(wants_password));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::auth("OBS requires a WebSocket password"));
}

// Handshake failures, each played by a server that goes off script.
TEST(ObsSession, HandshakeFailures) {
  struct Case {
    std::string name;
    std::function<void(WsPeer&)> script;
    Error error;
  };
  auto after_hello = [](std::function<void(WsPeer&)> then) {
    return [then](WsPeer& peer) {
      peer.read_request();
      peer.accept();
      peer.send_json({{"op", 0}, {"d", {{"authentication", {{"challenge", "c"}, {"salt", "s"}}}}}});
      peer.read_frame();
      then(peer);
    };
  };
  const std::vector<Case> cases = {
      {"wrong password", after_hello([](WsPeer& p) { p.send_frame(8, std::string("\x0F\xA9", 2) + "Authentication failed."); }),
       Error::auth("OBS rejected the WebSocket password")},
      {"rpc version", after_hello([](WsPeer& p) { p.send_frame(8, std::string("\x0F\xAA", 2)); }),
       Error::handshake("OBS does not support obs-websocket RPC version 1")},
      {"other close", after_hello([](WsPeer& p) { p.send_frame(8, std::string("\x0F\xA0", 2) + "why"); }),
       Error::closed(4000, "why")},
      {"binary", after_hello([](WsPeer& p) { p.send_frame(2, "x"); }), Error::protocol("unexpected binary message")},
      {"missing challenge",
       [](WsPeer& p) {
         p.read_request();
         p.accept();
         p.send_json({{"op", 0}, {"d", {{"authentication", {{"salt", "s"}}}}}});
         p.read_frame(1000);
       },
       Error::handshake("Hello is missing the authentication challenge")},
      {"silent after upgrade",
       [](WsPeer& p) {
         p.read_request();
         p.accept();
         p.read_frame(20000);
       },
       Error::timeout()},
      {"silent after Identify", after_hello([](WsPeer& p) { p.read_frame(20000); }), Error::timeout()},
      {"trickling pings",
       [](WsPeer& p) {
         p.read_request();
         p.accept();
         for (int i = 0; i < 40; ++i) {
           p.send_frame(9, "");
           std::this_thread::sleep_for(std::chrono::milliseconds(150));
         }
       },
       Error::timeout()},
  };
  for (const Case& c : cases) {
    WsScriptServer server(c.script);
    const auto start = std::chrono::steady_clock::now();
    auto result = client::connect(options_for(server, "pw", 400ms));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name << ": " << result.error().display();
    // The one deadline holds: far sooner than the peers would give up (a busy machine may add some).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
  }

  WsScriptServer not_json([](WsPeer& p) {
    p.read_request();
    p.accept();
    p.send_frame(1, "{nope");
    p.read_frame(1000);
  });
  auto bad = client::connect(options_for(not_json));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::Protocol);
  EXPECT_NE(bad.error().text().find("line 1"), std::string::npos) << bad.error().text();
}

TEST(ObsSession, RequestIdsAndRouting) {
  std::promise<std::vector<json>> seen;
  WsScriptServer server([&](WsPeer& peer) {
    peer.handshake();
    std::vector<json> requests;
    for (int i = 0; i < 3; ++i) requests.push_back(*peer.read_json());
    seen.set_value(requests);
    // Answer 2 with "+2", 1 with a number id (dropped) and 3 with "abc" (dropped).
    json second = test_support::ok_response(requests[1]["d"], {{"n", 2}});
    second["requestId"] = "+" + requests[1]["d"]["requestId"].get<std::string>();
    peer.send_json({{"op", 7}, {"d", second}});
    json wrong = test_support::ok_response(requests[0]["d"]);
    wrong["requestId"] = std::stoi(requests[0]["d"]["requestId"].get<std::string>());
    peer.send_json({{"op", 7}, {"d", wrong}});
    json bad = test_support::ok_response(requests[2]["d"]);
    bad["requestId"] = "abc";
    peer.send_json({{"op", 7}, {"d", bad}});
    peer.read_frame(5000);
  });
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session);
  auto first = std::async(std::launch::async, [&] { return (*session)->exchange(6, {{"requestType", "A"}}, 600ms); });
  std::this_thread::sleep_for(50ms);
  auto second = std::async(std::launch::async, [&] { return (*session)->exchange(6, {{"requestType", "B"}}, 3s); });
  std::this_thread::sleep_for(50ms);
  auto third = std::async(std::launch::async, [&] { return (*session)->exchange(6, {{"requestType", "C"}, {"requestId", "99"}}, 600ms); });
  const auto requests = seen.get_future().get();
  EXPECT_EQ(requests[0].dump(), R"({"d":{"requestId":"1","requestType":"A"},"op":6})");
  EXPECT_EQ(requests[1]["d"]["requestId"], "2");
  EXPECT_EQ(requests[2]["d"]["requestId"], "3");
  auto b = second.get();
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["responseData"]["n"], 2);
  EXPECT_EQ(first.get().error(), Error::timeout());
  EXPECT_EQ(third.get().error(), Error::timeout());
  EXPECT_TRUE((*session)->alive());  // a late or unknown answer never ends the session
}

TEST(ObsSession, EndOfSessionReachesEveryWaitingRequest) {
  std::promise<void> both_sent;
  WsScriptServer server([&](WsPeer& peer) {
    peer.handshake();
    peer.read_json();
    peer.read_json();
    peer.send_frame(9, "hb");  // a ping while requests wait
    auto pong = peer.read_frame();
    EXPECT_TRUE(pong && pong->opcode == 10 && pong->payload == "hb");
    peer.send_frame(8, std::string("\x03\xE9", 2) + "bye");
    auto answer = peer.read_frame();
    EXPECT_TRUE(answer && answer->opcode == 8 && answer->payload == std::string("\x03\xE9", 2));
  });
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session);
  auto a = std::async(std::launch::async, [&] { return (*session)->request("A", std::nullopt, 10); });
  auto b = std::async(std::launch::async, [&] { return (*session)->request("B", std::nullopt, 10); });
  const Error expected = Error::closed(1001, "bye");
  EXPECT_EQ(a.get().error(), expected);
  EXPECT_EQ(b.get().error(), expected);
  EXPECT_FALSE((*session)->alive());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ((*session)->request("C", std::nullopt, 10).error(), expected);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not its 10 s time-out
}

TEST(ObsSession, CloseWithoutCodeAndBrokenConnections) {
  std::promise<std::optional<test_support::ClientFrame>> answer;
  WsScriptServer server([&](WsPeer& peer) {
    peer.handshake();
    peer.read_json();
    peer.send_frame(8, "");
    answer.set_value(peer.read_frame());
  });
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)->request("A", std::nullopt, 10).error(), Error::closed(std::nullopt, ""));
  auto frame = answer.get_future().get();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, std::string("\x03\xE8", 2));

  // A server that breaks a frame rule mid-session ends it with the rule as reason.
  WsScriptServer breaker([&](WsPeer& peer) {
    peer.handshake();
    peer.read_json();
    peer.send_frame(3, "");
    peer.read_frame(2000);
  });
  auto broken = client::connect(options_for(breaker));
  ASSERT_TRUE(broken);
  EXPECT_EQ((*broken)->request("A", std::nullopt, 10).error(),
            Error::closed(std::nullopt, "protocol error: unknown opcode"));

  // A server that vanishes.
  WsScriptServer vanisher([&](WsPeer& peer) {
    peer.handshake();
    peer.read_json();
    peer.close_tcp();
  });
  auto gone = client::connect(options_for(vanisher));
  ASSERT_TRUE(gone);
  auto error = (*gone)->request("A", std::nullopt, 10).error();
  EXPECT_EQ(error.kind(), Error::Kind::Closed);
  EXPECT_FALSE(error.close_code());
}

// A request that is not written whole within the time-out ends the
// session: half a frame may be out, and nothing may follow it on that
// connection. The time-out bounds the whole send, and the shared slot
// connects afresh on its next use.
TEST(ObsSession, ASendThatMissesItsTimeOutEndsTheSession) {
  std::atomic<int> sessions{0};
  std::atomic<bool> done{false};
  // When the request's first bytes arrived: its serialising (slow in a
  // sanitizer build) is not part of the send.
  std::atomic<std::chrono::steady_clock::time_point> first_bytes{};
  WsScriptServer server([&](WsPeer& peer) {
    const int n = ++sessions;
    peer.handshake();
    if (n > 1) {
      peer.serve([](const json& d) { return test_support::ok_response(d, {{"fresh", true}}); });
      return;
    }
    // Takes 16 KiB every 20 ms: every write makes progress, yet the whole
    // request would take minutes.
    char buffer[16384];
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
      const ssize_t got = ::recv(peer.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0) break;
      if (got > 0 && first_bytes.load() == std::chrono::steady_clock::time_point{}) {
        first_bytes.store(std::chrono::steady_clock::now());
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  SharedClient slot([&]() -> core::Result<ConnectOptions> { return options_for(server, "", 300ms); });
  auto first = slot.get();
  ASSERT_TRUE(first) << first.error();
  auto big = (*first)->request("SetInputSettings", json{{"blob", std::string(32 * 1024 * 1024, 'x')}}, 30);
  // Bounded by the time-out, not by the minutes a trickling send would take
  // (generous: the machine may be busy).
  EXPECT_LT(std::chrono::steady_clock::now() - first_bytes.load(), 10s);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), Error::timeout());
  EXPECT_FALSE((*first)->alive());
  EXPECT_EQ((*first)->request("GetVersion", std::nullopt, 5).error().kind(), Error::Kind::Closed);

  auto second = slot.get();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  auto answer = (*second)->request("GetVersion", std::nullopt, 5);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ((*answer)["fresh"], true);
  EXPECT_EQ(server.connections(), 2);
  done.store(true);
}

// Many requests in flight from one thread, each answered in its own order.
TEST(ObsRequests, AsyncRequestsFromOneThread) {
  WsScriptServer server([](WsPeer& peer) {
    peer.handshake();
    std::vector<json> held;
    // Answers in reverse order once all 100 are in.
    for (int i = 0; i < 100; ++i) {
      auto request = peer.read_json();
      if (!request) return;
      held.push_back((*request)["d"]);
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      json response = test_support::ok_response(*it, {{"n", (*it)["requestData"]["n"]}});
      response["requestId"] = (*it)["requestId"];
      peer.send_json({{"op", 7}, {"d", response}});
    }
    peer.read_frame(5000);
  });
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session);
  std::vector<std::future<Result<Json>>> answers;
  for (int i = 0; i < 100; ++i) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    answers.push_back(promise->get_future());
    (*session)->request_async("Echo", json{{"n", i}}, 5s, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(answers[i].wait_for(5s), std::future_status::ready) << i;
    auto answer = answers[i].get();
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["n"], i);
  }
}

TEST(ObsSession, DroppingTheLastHandleClosesWithNormal) {
  std::promise<std::optional<test_support::ClientFrame>> closing;
  WsScriptServer server([&](WsPeer& peer) {
    peer.handshake();
    closing.set_value(peer.read_frame());
  });
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session);
  session->reset();
  auto frame = closing.get_future().get();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->opcode, 8);
  EXPECT_EQ(frame->payload, std::string("\x03\xE8", 2));
}

TEST(ObsSession, EventsGoToTheListenerInOrder) {
  WsScriptServer server([&](WsPeer& peer) {
    peer.handshake();
    for (int i = 0; i < 3; ++i) {
      peer.send_json({{"op", 5}, {"d", {{"eventType", "E" + std::to_string(i)}, {"eventIntent", 4}, {"eventData", {{"i", i}}}}}});
    }
    peer.send_json({{"op", 5}, {"d", {{"eventType", 7}}}});
    peer.read_frame(3000);
  });
  std::mutex mutex;
  std::vector<Event> events;
  std::promise<void> all;
  auto listener = std::make_shared<const std::function<void(Event)>>([&](Event e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
    if (events.size() == 4) all.set_value();
  });
  auto session = client::connect(options_for(server), listener);
  ASSERT_TRUE(session);
  ASSERT_EQ(all.get_future().wait_for(5s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(events[0].event_type, "E0");
  EXPECT_EQ(events[2].event_data["i"], 2);
  EXPECT_EQ(events[1].event_intent, 4u);
  EXPECT_EQ(events[3].event_type, "");
  EXPECT_TRUE(events[3].event_data.is_null());
}

TEST(ObsRequests, RequestAndBatchShapes) {
  std::promise<std::vector<json>> seen;
  WsScriptServer server([&](WsPeer& peer) {
    peer.handshake();
    std::vector<json> got;
    peer.serve([&](const json& d) -> json {
      got.push_back(d);
      const std::string type = d.value("requestType", "");
      if (type == "GetVersion") return {{"requestType", "GetVersion"}, {"requestStatus", {{"result", true}, {"code", 100}}}};
      if (type == "NoStatus") return {{"requestType", "NoStatus"}};
      if (type == "Bad") return test_support::failed_response(d, 600, "No source was found");
      if (type == "FloatCode") return {{"requestType", "FloatCode"}, {"requestStatus", {{"result", false}, {"code", 600.0}}}};
      if (d.contains("requests")) {
        if (d["requests"][0]["requestType"] == "Odd") return {{"results", json::object()}};
        seen.set_value(got);
        return {{"results", {test_support::failed_response(d["requests"][0], 204), 5}}};
      }
      return nullptr;
    });
  });
  auto session = client::connect(options_for(server));
  ASSERT_TRUE(session);
  auto version = (*session)->request("GetVersion", std::nullopt, 5);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->is_null());
  EXPECT_EQ((*session)->request("NoStatus", json::object(), 5).error().display(), "NoStatus failed (0 Unknown)");
  EXPECT_EQ((*session)->request("Bad", json{{"x", 1}}, 5).error().display(),
            "Bad failed (600 ResourceNotFound): No source was found");
  EXPECT_EQ((*session)->request("FloatCode", std::nullopt, 5).error().display(), "FloatCode failed (0 Unknown)");
  EXPECT_EQ((*session)->request_batch({{"Odd", std::nullopt}}, 0, false, 5s).error(),
            Error::protocol("batch response without results"));
  auto batch = (*session)->request_batch({{"Nope", std::nullopt}, {"Sleep", json{{"sleepMillis", 1}}}}, 1, true, 5s);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_FALSE((*batch)[0].result);
  EXPECT_EQ((*batch)[0].code, 204);
  EXPECT_EQ((*batch)[1].request_type, "");  // not an object: all defaults
  const auto requests = seen.get_future().get();
  EXPECT_FALSE(requests[0].contains("requestData"));
  EXPECT_EQ(requests[1]["requestData"], json::object());
  const json& sent_batch = requests.back();
  EXPECT_EQ(sent_batch["executionType"], 1);
  EXPECT_EQ(sent_batch["haltOnFailure"], true);
  EXPECT_FALSE(sent_batch["requests"][0].contains("requestData"));
  EXPECT_EQ(sent_batch["requests"][1]["requestData"]["sleepMillis"], 1);
}

TEST(ObsRequests, OutputRequestList) {
  for (const char* yes : {"StartStream", "SaveReplayBuffer", "SendStreamCaption", "TriggerHotkeyByKeySequence",
                          "SetOutputSettings", "ToggleVirtualCam"}) {
    EXPECT_TRUE(is_output_request(yes)) << yes;
  }
  for (const char* no : {"GetStreamStatus", "TriggerHotkeyByName", "startstream", "StartStream ", "", "StartStreams"}) {
    EXPECT_FALSE(is_output_request(no)) << no;
  }
}

}  // namespace
}  // namespace obs
