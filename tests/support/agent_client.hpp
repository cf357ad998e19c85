// The agent-protocol SDK client from npm, as a test's peer for our agent
// servers: a small Node program (agent_sdk/agent_client.mjs, installed with
// `npm ci` into the build's tests folder) starts the server the way an agent
// client does and runs the test's commands through the SDK.
//
// Node runs through the child-process layer, so it and the server it started
// end with the test whatever happens. Every wait has a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"

namespace test_support {

// One answer of the SDK client: the SDK's result, or its error message.
struct AgentAnswer {
  std::optional<nlohmann::json> result;
  std::string error;
  explicit operator bool() const { return result.has_value(); }
};

class AgentClient {
 public:
  // Starts the SDK client, which starts `program` with KIVO_TOOLS_DATA_DIR set
  // to `data_folder`, and waits up to 30 s for the protocol handshake.
  AgentClient(const std::filesystem::path& program, const std::filesystem::path& data_folder);
  ~AgentClient();
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  // Empty once connected; else why not.
  const std::string& error() const { return error_; }
  // The handshake's result: {"pid", "server", "instructions"}.
  const nlohmann::json& hello() const { return hello_; }

  // Sends a command without waiting; gives its id for `wait`.
  std::uint64_t send(nlohmann::json command);
  AgentAnswer wait(std::uint64_t id, std::chrono::milliseconds limit = std::chrono::seconds(60));

  AgentAnswer list_tools();
  // tools/call through the SDK; `timeout` is the SDK's request time-out.
  std::uint64_t start_call(const std::string& name, nlohmann::json arguments,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60));
  AgentAnswer call(const std::string& name, nlohmann::json arguments,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // The SDK's close (stdin of the server ends; SIGTERM 2 s later), then the
  // end of the Node program; whether it ended within `limit`.
  bool close(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  void read_lines();

  std::optional<platform::process::Child> node_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::uint64_t, AgentAnswer> answers_;
  bool ended_ = false;
  std::uint64_t next_id_ = 1;
  nlohmann::json hello_;
  std::string error_;
};

// The SDK folder the build installed (build/tests/agent_sdk).
std::filesystem::path agent_sdk_dir();
// A program of the build (build/<preset>/src/app/<name>).
std::filesystem::path built_program(const std::string& name);

// The text of a tool result's first content item ("" when it has none).
std::string result_text(const nlohmann::json& result);
// That text read as JSON (discarded when it is none).
nlohmann::json result_json(const nlohmann::json& result);

}  // namespace test_support
