#include "obs/client.hpp"

#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "core/blocking.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "obs/ws.hpp"

namespace obs {

namespace client {

struct SessionState {
  explicit SessionState(ws::Socket writer_socket) : writer(std::move(writer_socket)) {}

  std::mutex writer_mutex;
  ws::Socket writer;

  std::mutex pending_mutex;
  std::map<std::uint64_t, core::blocking::Sender<Result<Json>>> pending;

  std::atomic<std::uint64_t> next_id{1};

  std::mutex close_mutex;
  std::optional<std::uint16_t> close_code;
  std::string close_reason;

  std::atomic<bool> alive{true};

  Error close_error() {
    std::lock_guard lock(close_mutex);
    return Error::closed(close_code, close_reason);
  }

  Result<void> write(std::uint8_t opcode, std::string_view payload) {
    std::lock_guard lock(writer_mutex);
    return ws::write_frame(writer, opcode, payload);
  }

  // Called by the reader thread once the connection is over.
  void end(std::optional<std::uint16_t> code, std::string reason) {
    alive.store(false);
    {
      std::lock_guard lock(close_mutex);
      close_code = code;
      close_reason = reason;
    }
    {
      std::lock_guard lock(writer_mutex);
      writer.shutdown_both();
    }
    std::map<std::uint64_t, core::blocking::Sender<Result<Json>>> waiting;
    {
      std::lock_guard lock(pending_mutex);
      waiting.swap(pending);
    }
    for (auto& [id, sender] : waiting) sender.send(std::unexpected(Error::closed(code, reason)));
  }
};

std::string serialize(std::uint64_t op, Json d);

namespace {

std::string serialize_impl(std::uint64_t op, Json d) {
  Json message = Json::object();
  message["d"] = std::move(d);
  message["op"] = op;
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::uint64_t> op_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("op");
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::string serialize(std::uint64_t op, Json d) { return serialize_impl(op, std::move(d)); }

namespace {

Json take_d(Json& value) {
  const auto it = value.find("d");
  if (it == value.end()) return nullptr;
  return std::move(*it);
}

Result<Json> wait_for_op(ws::Reader& reader, const ws::Socket& writer, std::uint64_t op) {
  for (;;) {
    auto message = reader.read_message();
    if (!message) return std::unexpected(message.error());
    if (auto* text = std::get_if<ws::Text>(&*message)) {
      auto doc = core::json::parse(text->text);
      if (!doc) return std::unexpected(Error::protocol(doc.error()));
      Json& value = doc->root();
      if (op_of(value) == op) return take_d(value);
      continue;
    }
    if (std::holds_alternative<ws::Binary>(*message)) return std::unexpected(Error::protocol("unexpected binary message"));
    if (auto* ping = std::get_if<ws::Ping>(&*message)) {
      if (auto sent = ws::write_frame(writer, 10, ping->payload); !sent) return std::unexpected(ws::map_io_error(sent.error()));
      continue;
    }
    auto& close = std::get<ws::Close>(*message);
    return std::unexpected(Error::closed(close.code, close.reason));
  }
}

std::optional<std::string> string_field(const Json& d, const char* key) {
  if (!d.is_object()) return std::nullopt;
  const auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void reader_loop(ws::Reader reader, std::shared_ptr<SessionState> state, EventCallback listener) {
  for (;;) {
    auto message = reader.read_message();
    if (!message) {
      state->end(std::nullopt, message.error().display());
      return;
    }
    if (auto* text = std::get_if<ws::Text>(&*message)) {
      Json value = Json::parse(text->text, nullptr, false);
      const auto op = op_of(value);
      if (value.is_discarded() || !op) continue;
      Json d = take_d(value);
      if (*op == 5) {
        if (!listener || !*listener) continue;
        Event event;
        if (d.is_object()) {
          if (auto it = d.find("eventType"); it != d.end() && it->is_string()) event.event_type = it->get<std::string>();
          if (auto it = d.find("eventIntent"); it != d.end() && it->is_number_unsigned()) {
            event.event_intent = it->get<std::uint64_t>();
          }
          if (auto it = d.find("eventData"); it != d.end()) event.event_data = std::move(*it);
        }
        try {
          (*listener)(std::move(event));
        } catch (...) {
          // A failing listener must not end the session of every request.
        }
      } else if (*op == 7 || *op == 9) {
        if (!d.is_object()) continue;
        const auto it = d.find("requestId");
        if (it == d.end()) continue;
        const auto id = parse_request_id(*it);
        if (!id) continue;
        std::optional<core::blocking::Sender<Result<Json>>> sender;
        {
          std::lock_guard lock(state->pending_mutex);
          if (auto found = state->pending.find(*id); found != state->pending.end()) {
            sender.emplace(std::move(found->second));
            state->pending.erase(found);
          }
        }
        if (sender) sender->send(std::move(d));
      }
      continue;
    }
    if (std::holds_alternative<ws::Binary>(*message)) continue;
    if (auto* ping = std::get_if<ws::Ping>(&*message)) {
      (void)state->write(10, ping->payload);
      continue;
    }
    auto& close = std::get<ws::Close>(*message);
    const std::uint16_t answer = (!close.code || *close.code == 1005) ? 1000 : *close.code;
    const char payload[2] = {static_cast<char>(answer >> 8), static_cast<char>(answer & 0xFF)};
    (void)state->write(8, std::string_view(payload, 2));
    state->end(close.code, close.reason);
    return;
  }
}

}  // namespace

std::optional<std::uint64_t> parse_request_id(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  return id;
}

std::string authentication_string(std::string_view password, std::string_view salt, std::string_view challenge) {
  std::string first(password);
  first += salt;
  std::string secret = core::digest::base64(core::digest::sha256(first));
  secret += challenge;
  return core::digest::base64(core::digest::sha256(secret));
}

Result<std::shared_ptr<Client>> connect(const ConnectOptions& options, EventCallback listener) {
  auto endpoint = ws::parse_url(options.url);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto connection = ws::connect(*endpoint, options.timeout);
  if (!connection) return std::unexpected(connection.error());

  auto hello = wait_for_op(connection->reader, connection->writer, 0);
  if (!hello) return std::unexpected(hello.error());

  Json identify = Json::object();
  identify["rpcVersion"] = 1;
  identify["eventSubscriptions"] = options.event_subscriptions;
  if (hello->is_object() && hello->contains("authentication")) {
    if (options.password.empty()) return std::unexpected(Error::auth("OBS requires a WebSocket password"));
    const Json& auth = (*hello)["authentication"];
    const auto challenge = string_field(auth, "challenge");
    const auto salt = string_field(auth, "salt");
    if (!challenge || !salt) return std::unexpected(Error::handshake("Hello is missing the authentication challenge"));
    identify["authentication"] = authentication_string(options.password, *salt, *challenge);
  }
  if (auto sent = ws::write_frame(connection->writer, 1, serialize(1, std::move(identify))); !sent) {
    return std::unexpected(ws::map_io_error(sent.error()));
  }
  auto identified = wait_for_op(connection->reader, connection->writer, 2);
  if (!identified) {
    const Error& e = identified.error();
    if (e.kind() == Error::Kind::Closed && e.close_code() == 4009) {
      return std::unexpected(Error::auth("OBS rejected the WebSocket password"));
    }
    if (e.kind() == Error::Kind::Closed && e.close_code() == 4010) {
      return std::unexpected(Error::handshake("OBS does not support obs-websocket RPC version 1"));
    }
    return std::unexpected(e);
  }

  connection->reader.set_deadline(std::nullopt);
  connection->reader.socket().set_receive_timeout(std::chrono::nanoseconds(0));
  auto state = std::make_shared<SessionState>(std::move(connection->writer));
  auto made = std::make_shared<Client>(state);
  made->obs_studio_version = string_field(*hello, "obsStudioVersion").value_or("");
  made->obs_websocket_version = string_field(*hello, "obsWebSocketVersion").value_or("");
  if (identified->is_object()) {
    if (auto it = identified->find("negotiatedRpcVersion"); it != identified->end() && it->is_number_unsigned()) {
      made->rpc_version = it->get<std::uint64_t>();
    }
  }
  try {
    std::thread reader([reader = std::move(connection->reader), state, listener = std::move(listener)]() mutable {
      reader_loop(std::move(reader), std::move(state), std::move(listener));
    });
    ::pthread_setname_np(reader.native_handle(), "obs-websocket");
    reader.detach();
  } catch (const std::system_error& e) {
    state->alive.store(false);
    state->writer.shutdown_both();
    return std::unexpected(ws::map_io_error(Error::from_errno(e.code().value())));
  }
  return made;
}

}  // namespace client

Client::Client(std::shared_ptr<client::SessionState> state) : state_(std::move(state)) {}

Client::~Client() {
  state_->alive.store(false);
  std::lock_guard lock(state_->writer_mutex);
  const char payload[2] = {0x03, static_cast<char>(0xE8)};
  (void)ws::write_frame(state_->writer, 8, std::string_view(payload, 2));
  state_->writer.shutdown_both();
}

bool Client::alive() const { return state_->alive.load(); }

Result<Json> Client::exchange(std::uint64_t op, Json d, std::chrono::nanoseconds timeout) const {
  client::SessionState& state = *state_;
  const std::uint64_t id = state.next_id.fetch_add(1);
  if (!d.is_object()) d = Json::object();
  d["requestId"] = std::to_string(id);
  auto [sender, receiver] = core::blocking::make_channel<Result<Json>>();
  {
    std::lock_guard lock(state.pending_mutex);
    state.pending.insert_or_assign(id, std::move(sender));
  }
  auto forget = [&] {
    std::lock_guard lock(state.pending_mutex);
    return state.pending.erase(id) > 0;
  };
  if (!state.alive.load()) {
    forget();
    return std::unexpected(state.close_error());
  }
  if (auto sent = state.write(1, client::serialize(op, std::move(d))); !sent) {
    forget();
    return std::unexpected(ws::map_io_error(sent.error()));
  }
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  std::expected<Result<Json>, core::blocking::RecvError> got;
  if (timeout >= room) {
    got = receiver.recv();
  } else {
    got = receiver.recv_until(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  }
  if (got) return std::move(*got);
  if (got.error() == core::blocking::RecvError::timeout) {
    // Whoever takes the entry out decides: when the reader took it first,
    // its message is on the way.
    if (forget()) return std::unexpected(Error::timeout());
    got = receiver.recv();
    if (got) return std::move(*got);
  }
  return std::unexpected(state.close_error());
}

Response Response::parse(Json& d) {
  Response response;
  if (!d.is_object()) return response;
  if (auto it = d.find("requestType"); it != d.end() && it->is_string()) response.request_type = it->get<std::string>();
  if (auto it = d.find("requestStatus"); it != d.end() && it->is_object()) {
    const Json& status = *it;
    if (auto r = status.find("result"); r != status.end() && r->is_boolean()) response.result = r->get<bool>();
    if (auto c = status.find("code"); c != status.end()) {
      if (c->is_number_integer() && !c->is_number_unsigned()) {
        response.code = c->get<std::int64_t>();
      } else if (c->is_number_unsigned() && c->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        response.code = static_cast<std::int64_t>(c->get<std::uint64_t>());
      }
    }
    if (auto m = status.find("comment"); m != status.end() && m->is_string()) response.comment = m->get<std::string>();
  }
  if (auto it = d.find("responseData"); it != d.end()) response.response_data = std::move(*it);
  return response;
}

Result<Json> Response::into_result() && {
  if (result) return std::move(response_data);
  return std::unexpected(Error::request(std::move(request_type), code, std::move(comment)));
}

Result<Json> Client::request(std::string_view request_type, std::optional<Json> request_data,
                             std::uint64_t timeout_seconds) const {
  Json d = Json::object();
  d["requestType"] = request_type;
  if (request_data) d["requestData"] = std::move(*request_data);
  const std::chrono::nanoseconds timeout =
      timeout_seconds > 1'000'000'000ULL ? std::chrono::nanoseconds::max()
                                         : std::chrono::nanoseconds(std::chrono::seconds(timeout_seconds));
  auto answer = exchange(6, std::move(d), timeout);
  if (!answer) return std::unexpected(answer.error());
  return Response::parse(*answer).into_result() ;
}

Result<std::vector<Response>> Client::request_batch(const std::vector<BatchRequest>& requests,
                                                    std::uint8_t execution_type, bool halt_on_failure,
                                                    std::chrono::nanoseconds timeout) const {
  Json list = Json::array();
  for (const BatchRequest& entry : requests) {
    Json item = Json::object();
    item["requestType"] = entry.request_type;
    if (entry.request_data) item["requestData"] = *entry.request_data;
    list.push_back(std::move(item));
  }
  Json d = Json::object();
  d["haltOnFailure"] = halt_on_failure;
  d["executionType"] = execution_type;
  d["requests"] = std::move(list);
  auto answer = exchange(8, std::move(d), timeout);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->is_object()) return std::unexpected(Error::protocol("batch response without results"));
  auto it = answer->find("results");
  if (it == answer->end() || !it->is_array()) return std::unexpected(Error::protocol("batch response without results"));
  std::vector<Response> out;
  out.reserve(it->size());
  for (Json& element : *it) out.push_back(Response::parse(element));
  return out;
}

bool is_output_request(std::string_view request_type) {
  static constexpr std::string_view kOutputRequests[] = {
      "StartStream",       "StopStream",        "ToggleStream",       "SendStreamCaption",
      "StartRecord",       "StopRecord",        "ToggleRecord",       "PauseRecord",
      "ResumeRecord",      "ToggleRecordPause", "SplitRecordFile",    "CreateRecordChapter",
      "StartReplayBuffer", "StopReplayBuffer",  "ToggleReplayBuffer", "SaveReplayBuffer",
      "StartVirtualCam",   "StopVirtualCam",    "ToggleVirtualCam",   "StartOutput",
      "StopOutput",        "ToggleOutput",      "SetOutputSettings",  "TriggerHotkeyByKeySequence",
  };
  for (std::string_view name : kOutputRequests) {
    if (name == request_type) return true;
  }
  return false;
}

}  // namespace obs
