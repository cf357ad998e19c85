// The agent-protocol loop driven over pipes, as a client would drive it:
// raw lines in, reply lines out.
#include "core/mcp_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

Json empty_schema() { return Json{{"type", "object"}}; }

const core::mcp::Tool kTools[] = {
    {"echo", "Echo", "Gives its arguments back.", empty_schema, true, false},
    {"wait", "Wait", "Blocks until released.", empty_schema, false, true},
    {"fail", "Fail", "Throws.", empty_schema, false, false},
    {"none", "None", "Gives no output.", empty_schema, true, false},
};

// A server whose "wait" calls block until the test opens the gate.
class TestServer : public core::mcp::ToolServer {
 public:
  core::mcp::ServerInfo info() const override { return {"test", "Test server", "1.2.3", "Use echo."}; }
  std::span<const core::mcp::Tool> tools() const override { return kTools; }
  std::optional<core::mcp::ToolOutput> call(std::string_view name, Json arguments) override {
    if (name == "fail") throw std::runtime_error("boom");
    if (name == "none") return std::nullopt;
    if (name == "wait") {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      return core::mcp::ToolOutput{{core::mcp::Content::text_item("released")}, false};
    }
    core::mcp::ToolOutput out;
    out.content.push_back(core::mcp::Content::text_item(arguments.dump()));
    out.content.push_back(core::mcp::Content::image_item("aGk=", "image/png"));
    return out;
  }

  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return waiting >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool open = false;
};

// The loop on its own thread, fed and read through pipes.
class Loop {
 public:
  explicit Loop(std::shared_ptr<core::mcp::ToolServer> server) {
    int in[2];
    int out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    to_loop_ = in[1];
    from_loop_ = out[0];
    done_ = std::async(std::launch::async, [server, in0 = in[0], out1 = out[1]] {
      auto status = core::mcp::serve(server, {in0, out1});
      ::close(in0);
      ::close(out1);
      return status;
    });
  }
  ~Loop() {
    end_input();
    if (done_.valid()) done_.wait_for(20s);
    if (from_loop_ >= 0) ::close(from_loop_);
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_loop_, bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void line(std::string_view text) { send(std::string(text) + "\n"); }
  void end_input() {
    if (to_loop_ >= 0) ::close(to_loop_);
    to_loop_ = -1;
  }

  // The next reply line, or nullopt when none came within `limit`.
  std::optional<Json> reply(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto feed = buffer_.find('\n'); feed != std::string::npos) {
        std::string text = buffer_.substr(0, feed);
        buffer_.erase(0, feed + 1);
        last_text = text;
        return Json::parse(text);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_loop_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(from_loop_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  core::Status finished() {
    EXPECT_EQ(done_.wait_for(20s), std::future_status::ready) << "the loop did not return";
    return done_.get();
  }

  std::string last_text;

 private:
  int to_loop_ = -1;
  int from_loop_ = -1;
  std::string buffer_;
  std::future<core::Status> done_;
};

TEST(McpLoop, AnswersTheProtocolAndDropsWhatIsNoRequest) {
  auto server = std::make_shared<TestServer>();
  Loop loop(server);
  // Nothing comes back for these; the ping after them proves they were read.
  for (std::string_view silent : {"", "  \t ", "\xe2\x80\x83", "[]", "[{\"id\":1,\"method\":\"ping\"}]",
                                  R"({"method":"tools/call","params":{"name":"echo"}})", R"({"id":null,"method":"ping"})",
                                  R"({"id":true,"method":"ping"})", R"({"id":7})", "42"}) {
    loop.line(silent);
  }
  loop.line(R"({"id":"a","method":"ping"})");
  auto ping = loop.reply();
  ASSERT_TRUE(ping);
  EXPECT_EQ(loop.last_text, R"({"id":"a","jsonrpc":"2.0","result":{}})");

  loop.line(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})");
  ASSERT_TRUE(loop.reply());
  EXPECT_EQ(loop.last_text, R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":1,"jsonrpc":"2.0"})");

  // A notification-looking message with an id is a request like any other.
  loop.line(R"({"id":2,"method":"notifications/initialized"})");
  EXPECT_EQ((*loop.reply())["error"]["code"], -32601);

  for (std::string_view broken : {"{\"id\":1,", "{} x", "\"unterminated"}) {
    loop.line(broken);
    auto r = loop.reply();
    ASSERT_TRUE(r) << broken;
    EXPECT_TRUE((*r)["id"].is_null());
    EXPECT_EQ((*r)["error"]["code"], -32700);
    EXPECT_TRUE((*r)["error"]["message"].get<std::string>().starts_with("parse error: ")) << loop.last_text;
  }

  struct Version {
    Json params;
    std::string answered;
  };
  const Version versions[] = {{Json{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
                              {Json{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
                              {Json{{"protocolVersion", "1999-01-01"}}, "2025-11-25"},
                              {Json{{"protocolVersion", 5}}, "2025-11-25"},
                              {nullptr, "2025-11-25"}};
  for (const Version& v : versions) {
    Json request = {{"id", 3}, {"method", "initialize"}};
    if (!v.params.is_null()) request["params"] = v.params;
    loop.line(request.dump());
    auto r = loop.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["result"]["protocolVersion"], v.answered);
    EXPECT_EQ((*r)["result"]["serverInfo"], (Json{{"name", "test"}, {"title", "Test server"}, {"version", "1.2.3"}}));
    EXPECT_EQ((*r)["result"]["capabilities"], (Json{{"tools", {{"listChanged", false}}}}));
    EXPECT_EQ((*r)["result"]["instructions"], "Use echo.");
  }

  loop.line(R"({"id":4,"method":"tools/list","params":{"cursor":"x"}})");
  auto list = loop.reply();
  ASSERT_TRUE(list);
  ASSERT_EQ((*list)["result"].size(), 1u);
  ASSERT_EQ((*list)["result"]["tools"].size(), 4u);
  EXPECT_EQ((*list)["result"]["tools"][1],
            (Json{{"name", "wait"},
                  {"title", "Wait"},
                  {"description", "Blocks until released."},
                  {"inputSchema", {{"type", "object"}}},
                  {"annotations",
                   {{"title", "Wait"}, {"readOnlyHint", false}, {"destructiveHint", true}, {"openWorldHint", true}}}}));

  struct Call {
    std::string params;
    std::string expected;
  };
  const Call calls[] = {
      {R"({"name":"echo","arguments":{"b":1,"a":[2]}})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"{\"a\":[2],\"b\":1}","type":"text"},{"data":"aGk=","mimeType":"image/png","type":"image"}],"isError":false}})"},
      {R"({"name":"echo"})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"},{"data":"aGk=","mimeType":"image/png","type":"image"}],"isError":false}})"},
      {R"({"name":"echo","arguments":null})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"null","type":"text"},{"data":"aGk=","mimeType":"image/png","type":"image"}],"isError":false}})"},
      {R"({"name":"fail"})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"internal error","type":"text"}],"isError":true}})"},
      {R"({"name":"none"})",
       R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"internal error","type":"text"}],"isError":true}})"},
      {R"({"name":5})", R"({"error":{"code":-32602,"message":"missing tool name"},"id":9,"jsonrpc":"2.0"})"},
      {R"([])", R"({"error":{"code":-32602,"message":"missing tool name"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"name":"Echo"})", R"({"error":{"code":-32602,"message":"unknown tool Echo"},"id":9,"jsonrpc":"2.0"})"},
  };
  for (const Call& c : calls) {
    loop.line(R"({"id":9,"method":"tools/call","params":)" + c.params + "}");
    ASSERT_TRUE(loop.reply()) << c.params;
    EXPECT_EQ(loop.last_text, c.expected) << c.params;
  }
  loop.end_input();
  EXPECT_TRUE(loop.finished().has_value());
}

TEST(McpLoop, NestingLimitIs127Levels) {
  Loop loop(std::make_shared<TestServer>());
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
  };
  loop.line(nested(127));
  loop.line(nested(128));
  auto r = loop.reply();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"]["code"], -32700) << "only the 128-deep line is an error";
  loop.line(R"({"id":1,"method":"ping"})");
  EXPECT_EQ((*loop.reply())["id"], 1);
}

TEST(McpLoop, SixteenCallsAtOnceThenTheSeventeenthIsRefusedAndEndOfInputWaitsForThem) {
  auto server = std::make_shared<TestServer>();
  Loop loop(server);
  for (int i = 0; i < 16; ++i) loop.line(R"({"id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"wait"}})");
  ASSERT_TRUE(server->wait_for_waiting(16)) << "16 calls should be running";
  loop.line(R"({"id":"17th","method":"tools/call","params":{"name":"wait"}})");
  auto refused = loop.reply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(loop.last_text,
            R"({"id":"17th","jsonrpc":"2.0","result":{"content":[{"text":"Too many tool calls in progress; retry shortly.","type":"text"}],"isError":true}})");
  // The reading thread never waits for a tool.
  loop.line(R"({"id":"p","method":"ping"})");
  EXPECT_EQ((*loop.reply())["id"], "p");
  loop.end_input();
  EXPECT_FALSE(loop.reply(300ms)) << "nothing is written before the calls end";
  server->release();
  std::set<int> ids;
  for (int i = 0; i < 16; ++i) {
    auto r = loop.reply();
    ASSERT_TRUE(r) << "reply " << i;
    EXPECT_EQ((*r)["result"]["content"][0]["text"], "released");
    ids.insert((*r)["id"].get<int>());
  }
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_TRUE(loop.finished().has_value());
}

TEST(McpLoop, InputThatIsNotUtf8EndsTheLoopWithAFailure) {
  Loop loop(std::make_shared<TestServer>());
  loop.line(R"({"id":1,"method":"ping"})");
  loop.line("{\"id\":2,\"method\":\"p\xffng\"}");
  loop.line(R"({"id":3,"method":"ping"})");
  EXPECT_EQ((*loop.reply())["id"], 1);
  auto status = loop.finished();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "standard input is not UTF-8 text");
  EXPECT_FALSE(loop.reply(200ms));
}

TEST(McpLoop, ALineOver16MiBIsDroppedWithAParseErrorAndTheNextLineIsRead) {
  Loop loop(std::make_shared<TestServer>());
  std::thread writer([&] {
    loop.send("[\"" + std::string(core::mcp::kMaxLineBytes, 'x') + "\"]\n");
    loop.line(R"({"id":1,"method":"ping"})");
    // The last line may end at the end of the input.
    loop.send(R"({"id":2,"method":"ping"})");
    loop.end_input();
  });
  auto r = loop.reply(60s);
  writer.join();
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["id"].is_null());
  EXPECT_EQ((*r)["error"]["code"], -32700);
  EXPECT_EQ((*loop.reply())["id"], 1);
  EXPECT_EQ((*loop.reply())["id"], 2);
  EXPECT_TRUE(loop.finished().has_value());
}

TEST(McpLoop, AClosedOutputOnlyLosesReplies) {
  auto server = std::make_shared<TestServer>();
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);  // the client stopped reading
  auto done = std::async(std::launch::async, [&] { return core::mcp::serve(server, {in[0], out[1]}); });
  const std::string lines = "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n";
  ASSERT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(in[1]);
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get().has_value());
  ::close(in[0]);
  ::close(out[1]);
}

TEST(McpLoop, ToolOutputTextJoinsTextItems) {
  core::mcp::ToolOutput out;
  EXPECT_EQ(out.text(), "");
  out.content = {core::mcp::Content::text_item("a"), core::mcp::Content::image_item("x", "image/png"),
                 core::mcp::Content::text_item("b")};
  EXPECT_EQ(out.text(), "a\nb");
  const auto error = core::mcp::ToolOutput::error("bad");
  EXPECT_TRUE(error.is_error);
  EXPECT_EQ(error.text(), "bad");
}

}  // namespace
