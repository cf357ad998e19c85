// The kivo_obs_mcp program itself, run through the child-process layer: its
// command line, `--check`, and the protocol on raw stdin/stdout without OBS.
#include <array>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "support/agent_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Ran {
  int code = -100;
  std::string out;
  std::string err;
};

// Runs the program with `args` and `input` on stdin (then closed), at most 30 s.
Ran run(const test_support::DataFolder& data, std::vector<std::string> args, const std::string& input = "") {
  platform::process::Command command;
  command.program = test_support::built_program("kivo_obs_mcp");
  command.args = std::move(args);
  command.in = platform::process::Stream::pipe;
  command.out = platform::process::Stream::pipe;
  command.err = platform::process::Stream::pipe;
  command.env = {{"KIVO_TOOLS_DATA_DIR", data.path().string()}, {"KIVO_OBS_URL", std::nullopt},
                 {"KIVO_OBS_PASSWORD", std::nullopt}};
  auto child = platform::process::spawn(std::move(command));
  Ran ran;
  if (!child) {
    ran.err = child.error().message();
    return ran;
  }
  std::thread out_reader([&] { ran.out = platform::process::read_all(child->out).value_or(""); });
  std::thread err_reader([&] { ran.err = platform::process::read_all(child->err).value_or(""); });
  (void)child->in.write_all(input);
  child->in.close();
  auto ended = child->wait_for(30s);
  if (!ended || !*ended) child->terminate();
  out_reader.join();
  err_reader.join();
  if (ended && *ended) ran.code = (*ended)->signal == 0 ? (*ended)->code : -(*ended)->signal;
  return ran;
}

std::string usage_for(const test_support::DataFolder& data) {
  return "Usage: kivo-obs-mcp [--config PATH] [--check]\n\nMCP server on stdin/stdout that controls OBS through "
         "obs-websocket.\n\n  --config PATH  settings file (default " +
         (data.path() / "obs-mcp.json").string() +
         ")\n  --check        connect to OBS, print obs_status and exit\n  --version      print the version\n\n"
         "KIVO_OBS_URL and KIVO_OBS_PASSWORD override the settings file.\n";
}

TEST(ObsMcpProgram, CommandLine) {
  test_support::DataFolder data;
  const std::string usage = usage_for(data);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--version"}, 0, "kivo-obs-mcp 0.9.11\n", ""},
      {{"-V", "--bogus"}, 0, "kivo-obs-mcp 0.9.11\n", ""},
      {{"--config", "/elsewhere.json", "-h"}, 0, usage, ""},
      {{"--bogus", "--version"}, 2, "", "unknown argument --bogus\n\n" + usage},
      {{"--Version"}, 2, "", "unknown argument --Version\n\n" + usage},
      {{""}, 2, "", "unknown argument \n\n" + usage},
      {{"--config"}, 2, "", "--config needs a path\n\n" + usage},
  };
  for (const Case& c : cases) {
    const Ran ran = run(data, c.args);
    const std::string shown = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(ran.code, c.code) << shown;
    EXPECT_EQ(ran.out, c.out) << shown;
    EXPECT_EQ(ran.err, c.err) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(data / "obs-mcp.log")) << "a bad command line wrote a log line";
}

TEST(ObsMcpProgram, CheckReportsAnUnreachableObsOnStandardErrorAndLogsTheCall) {
  test_support::DataFolder data;
  data.write("obs.json", R"({"url": "ws://127.0.0.1:9", "password": "pw"})");
  const Ran ran = run(data, {"--check"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_FALSE(ran.err.empty());
  EXPECT_EQ(ran.err.back(), '\n');
  EXPECT_NE(data.read("obs-mcp.log").find(" err obs_status "), std::string::npos);

  // --config names another permissions file; obs.json is looked for beside it.
  test_support::DataFolder other;
  other.write("obs.json", R"({"enabled": false})");
  other.write("mine.json", "{}");
  const Ran off = run(data, {"--config", (other / "mine.json").string(), "--check"});
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.err, "OBS is turned off in kivo-tools. Turn on Use OBS in Settings to use it.\n");
  EXPECT_TRUE(std::filesystem::exists(other / "obs-mcp.log"));
}

// The agent protocol answers at once without OBS; the end of input ends the
// program, and bytes that are not UTF-8 end it with a failure.
TEST(ObsMcpProgram, AnswersOnRawStdioWithoutObsAndEndsWithItsInput) {
  test_support::DataFolder data;
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"obs_api","arguments":{"name":"batches"}}})"
      "\n";
  const Ran ran = run(data, {}, input);
  EXPECT_EQ(ran.code, 0) << ran.err;
  std::vector<Json> replies;
  std::size_t at = 0;
  for (std::size_t end; (end = ran.out.find('\n', at)) != std::string::npos; at = end + 1) {
    replies.push_back(Json::parse(ran.out.substr(at, end - at)));
  }
  ASSERT_EQ(replies.size(), 3u) << ran.out;
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(replies[0]["result"]["serverInfo"]["name"], "kivo-obs");
  EXPECT_EQ(replies[1]["result"]["tools"].size(), 9u);
  EXPECT_EQ(replies[2]["id"], 3);

  const Ran broken = run(data, {}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\xff\xfe\n");
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.err.starts_with("kivo-obs-mcp: ")) << broken.err;
}

}  // namespace
