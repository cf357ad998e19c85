#include "support/agent_client.hpp"

#include <array>

#include "support/paths.hpp"

namespace test_support {

using nlohmann::json;

std::filesystem::path agent_sdk_dir() { return helper_dir() / "agent_sdk"; }

std::filesystem::path built_program(const std::string& name) { return helper_dir().parent_path() / "src/app" / name; }

std::string result_text(const json& result) {
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array() || content->empty()) return "";
  return (*content)[0].value("text", "");
}

json result_json(const json& result) { return json::parse(result_text(result), nullptr, false); }

AgentClient::AgentClient(const std::filesystem::path& program, const std::filesystem::path& data_folder) {
  platform::process::Command command;
  command.program = "node";
  command.args = {(agent_sdk_dir() / "agent_client.mjs").string(), program.string(), data_folder.string()};
  command.in = platform::process::Stream::pipe;
  command.out = platform::process::Stream::pipe;
  command.err = platform::process::Stream::inherit;  // the server's stderr too: it shows in the test's output
  auto child = platform::process::spawn(std::move(command));
  if (!child) {
    error_ = child.error().message();
    return;
  }
  node_.emplace(std::move(*child));
  reader_ = std::thread([this] { read_lines(); });
  AgentAnswer hello = wait(0, std::chrono::seconds(30));
  if (!hello) {
    error_ = "the SDK client did not connect: " + hello.error;
    return;
  }
  hello_ = std::move(*hello.result);
}

AgentClient::~AgentClient() {
  if (node_) {
    node_->in.close();
    if (auto ended = node_->wait_for(std::chrono::seconds(10)); !ended || !*ended) node_->terminate();
  }
  if (reader_.joinable()) reader_.join();
}

void AgentClient::read_lines() {
  std::string pending;
  std::array<char, 65536> buffer{};
  for (;;) {
    auto got = node_->out.read(buffer);
    if (!got || *got == 0) break;
    pending.append(buffer.data(), *got);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      json line = json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (!line.is_object() || !line.contains("id") || !line["id"].is_number_unsigned()) continue;
      AgentAnswer answer;
      if (line.contains("result")) {
        answer.result = std::move(line["result"]);
      } else {
        answer.error = line.value("error", std::string("no result"));
      }
      std::lock_guard lock(mutex_);
      answers_[line["id"].get<std::uint64_t>()] = std::move(answer);
      arrived_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

std::uint64_t AgentClient::send(json command) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  command["id"] = id;
  const std::string line = command.dump() + "\n";
  if (node_) (void)node_->in.write_all(line);
  return id;
}

AgentAnswer AgentClient::wait(std::uint64_t id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const bool arrived = arrived_.wait_for(lock, limit, [&] { return answers_.contains(id) || ended_; });
  if (auto it = answers_.find(id); it != answers_.end()) {
    AgentAnswer answer = std::move(it->second);
    answers_.erase(it);
    return answer;
  }
  AgentAnswer none;
  none.error = arrived ? "the SDK client ended without answering command " + std::to_string(id)
                       : "no answer to command " + std::to_string(id) + " within " +
                             std::to_string(limit.count()) + " ms";
  return none;
}

AgentAnswer AgentClient::list_tools() { return wait(send({{"op", "list"}})); }

std::uint64_t AgentClient::start_call(const std::string& name, json arguments, std::chrono::milliseconds timeout) {
  return send({{"op", "call"}, {"name", name}, {"arguments", std::move(arguments)}, {"timeoutMs", timeout.count()}});
}

AgentAnswer AgentClient::call(const std::string& name, json arguments, std::chrono::milliseconds timeout) {
  return wait(start_call(name, std::move(arguments), timeout), timeout + std::chrono::seconds(10));
}

bool AgentClient::close(std::chrono::milliseconds limit) {
  if (!node_) return true;
  node_->in.close();
  auto ended = node_->wait_for(limit);
  return ended && ended->has_value();
}

}  // namespace test_support
