// [SECTION] index: errors from the network layer, the session state (its
// handshake phase, routing, time-outs), connect, the request API.
#include "obs/client.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "net/ws_client.hpp"
#include "obs/address.hpp"

namespace obs {

namespace client {

std::string serialize(std::uint64_t op, Json d);

namespace {

constexpr auto kStopPoll = std::chrono::milliseconds(20);

// [SECTION] errors from the network layer

Error from_net(const net::Error& e) {
  using K = net::Error::Kind;
  switch (e.kind()) {
    case K::invalid_url: return Error::invalid_url(e.text());
    case K::io: {
      const std::error_condition condition = e.code().default_error_condition();
      if (condition.category() == std::generic_category() && condition.value() != 0) {
        Error mapped = Error::from_errno(condition.value());
        return mapped.io_kind() == IoKind::timed_out ? Error::timeout() : mapped;
      }
      return Error::io(IoKind::other, e.text());
    }
    case K::tls: return Error::io(IoKind::other, e.display());
    case K::handshake: return Error::handshake(e.text());
    case K::timeout: return Error::timeout();
    case K::cancelled: return Error::cancelled();
    case K::protocol: return Error::protocol(e.text());
    case K::closed: return Error::io(IoKind::unexpected_eof, e.text());
  }
  return Error::io(IoKind::other, e.display());
}

std::optional<std::uint64_t> op_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("op");
  if (it == value.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

Json take_d(Json& value) {
  const auto it = value.find("d");
  if (it == value.end()) return nullptr;
  return std::move(*it);
}

std::optional<std::string> string_field(const Json& d, const char* key) {
  if (!d.is_object()) return std::nullopt;
  const auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> deadline_after(std::chrono::nanoseconds timeout) {
  const auto now = Clock::now();
  if (timeout >= Clock::time_point::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

}  // namespace

// [SECTION] the session state

// Shared by the handles, the connection's handlers (weakly) and requests in
// flight. Fields marked "session thread" are touched only there.
struct SessionState : std::enable_shared_from_this<SessionState> {
  explicit SessionState(EventCallback listener_in) : listener(std::move(listener_in)) {}

  // Whatever is still waiting learns that the session is gone.
  ~SessionState() {
    for (auto& [id, entry] : pending) entry.done(std::unexpected(Error::closed(std::nullopt, "the session was dropped")));
  }

  EventCallback listener;
  std::unique_ptr<net::WsClient> ws;  // set once connected, kept until the end
  std::atomic<bool> alive{false};
  std::atomic<std::uint64_t> next_id{1};

  std::mutex close_mutex;
  std::optional<std::uint16_t> close_code;
  std::string close_reason;

  Error close_error() {
    std::lock_guard lock(close_mutex);
    return Error::closed(close_code, close_reason);
  }

  // --- the handshake, before the session is identified

  enum class Phase { hello, identified, session, over };
  Phase phase = Phase::hello;  // session thread

  std::mutex box_mutex;
  std::condition_variable box_changed;
  std::deque<Result<Json>> box;  // what the handshake waits for, in order

  void deliver(Result<Json> item) {
    std::lock_guard lock(box_mutex);
    box.push_back(std::move(item));
    box_changed.notify_all();
  }

  // The next handshake item, until `deadline`.
  Result<Json> await(Clock::time_point deadline, const std::function<bool()>& should_stop) {
    std::unique_lock lock(box_mutex);
    for (;;) {
      if (!box.empty()) {
        Result<Json> item = std::move(box.front());
        box.pop_front();
        return item;
      }
      const auto now = Clock::now();
      if (now >= deadline) return std::unexpected(Error::timeout());
      if (should_stop) {
        lock.unlock();
        const bool stop = should_stop();
        lock.lock();
        if (stop) return std::unexpected(Error::cancelled());
        box_changed.wait_until(lock, std::min(deadline, now + kStopPoll));
      } else {
        box_changed.wait_until(lock, deadline);
      }
    }
  }

  void on_handshake_message(net::WsMessage message) {
    if (message.binary) {
      phase = Phase::over;
      return deliver(std::unexpected(Error::protocol("unexpected binary message")));
    }
    auto doc = core::json::parse(message.data);
    if (!doc) {
      phase = Phase::over;
      return deliver(std::unexpected(Error::protocol(doc.error())));
    }
    Json& value = doc->root();
    const auto op = op_of(value);
    if (phase == Phase::hello && op == 0u) {
      phase = Phase::identified;
      deliver(take_d(value));
    } else if (phase == Phase::identified && op == 2u) {
      // From here on every message is routed: events and answers may follow
      // at once, before the caller has even seen Identified.
      phase = Phase::session;
      alive.store(true);
      deliver(take_d(value));
    }
  }

  // --- requests (session thread)

  struct Pending {
    Client::Completion done;
    std::optional<std::multimap<Clock::time_point, std::uint64_t>::iterator> deadline;
  };
  std::unordered_map<std::uint64_t, Pending> pending;
  std::multimap<Clock::time_point, std::uint64_t> deadlines;
  std::optional<Clock::time_point> sweep_at;

  std::optional<Pending> take(std::uint64_t id) {
    auto it = pending.find(id);
    if (it == pending.end()) return std::nullopt;
    Pending entry = std::move(it->second);
    pending.erase(it);
    if (entry.deadline) deadlines.erase(*entry.deadline);
    return entry;
  }

  void complete(std::uint64_t id, Result<Json> outcome) {
    if (auto entry = take(id)) entry->done(std::move(outcome));
  }

  void start(std::uint64_t id, std::string text, std::optional<Clock::time_point> deadline, Client::Completion done) {
    if (phase != Phase::session) return done(std::unexpected(close_error()));
    Pending entry{std::move(done), std::nullopt};
    if (deadline) {
      entry.deadline = deadlines.emplace(*deadline, id);
      schedule_sweep(*deadline);
    }
    pending.emplace(id, std::move(entry));
    std::weak_ptr<SessionState> weak = weak_from_this();
    ws->send_text(std::move(text), [weak, id](net::Result<void> sent) {
      if (sent) return;
      auto self = weak.lock();
      if (!self) return;
      // A failed send leaves the connection unusable (part of a frame may be
      // out): the session is over before the caller hears of it.
      self->alive.store(false);
      self->complete(id, std::unexpected(from_net(sent.error())));
    });
  }

  // One timer for all deadlines: armed for the earliest, moved only when an
  // earlier one comes.
  void schedule_sweep(Clock::time_point when) {
    if (sweep_at && *sweep_at <= when) return;
    sweep_at = when;
    std::weak_ptr<SessionState> weak = weak_from_this();
    ws->post_at(when, [weak] {
      if (auto self = weak.lock()) self->sweep();
    });
  }

  void sweep() {
    const auto now = Clock::now();
    while (!deadlines.empty() && deadlines.begin()->first <= now) {
      const std::uint64_t id = deadlines.begin()->second;
      complete(id, std::unexpected(Error::timeout()));
    }
    sweep_at.reset();
    if (!deadlines.empty()) schedule_sweep(deadlines.begin()->first);
  }

  // --- the routed session (session thread)

  void on_message(net::WsMessage message) {
    if (phase == Phase::hello || phase == Phase::identified) return on_handshake_message(std::move(message));
    if (phase != Phase::session || message.binary) return;
    Json value = Json::parse(message.data, nullptr, false);
    const auto op = op_of(value);
    if (value.is_discarded() || !op) return;
    Json d = take_d(value);
    if (*op == 5) {
      if (!listener || !*listener) return;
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
      if (!d.is_object()) return;
      const auto it = d.find("requestId");
      if (it == d.end()) return;
      if (const auto id = parse_request_id(*it)) complete(*id, std::move(d));
    }
  }

  void on_end(const net::WsEnd& end) {
    std::optional<std::uint16_t> code;
    std::string reason;
    if (end.by_close_frame) {
      code = end.close_code;
      reason = end.close_reason;
    } else if (end.error) {
      reason = from_net(*end.error).display();
    } else {
      reason = "the session was closed";
    }
    if (phase == Phase::hello || phase == Phase::identified) {
      phase = Phase::over;
      return deliver(std::unexpected(end.error && !end.by_close_frame ? from_net(*end.error) : Error::closed(code, reason)));
    }
    phase = Phase::over;
    alive.store(false);
    {
      std::lock_guard lock(close_mutex);
      close_code = code;
      close_reason = reason;
    }
    auto waiting = std::move(pending);
    pending.clear();
    deadlines.clear();
    for (auto& [id, entry] : waiting) entry.done(std::unexpected(Error::closed(code, reason)));
  }
};

std::string serialize(std::uint64_t op, Json d) {
  Json message = Json::object();
  message["d"] = std::move(d);
  message["op"] = op;
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

// [SECTION] connect

Result<std::shared_ptr<Client>> connect(const ConnectOptions& options, EventCallback listener) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options.timeout);
  auto endpoint = address::parse_url(options.url);
  if (!endpoint) return std::unexpected(endpoint.error());

  auto state = std::make_shared<SessionState>(std::move(listener));
  std::weak_ptr<SessionState> weak = state;
  net::WsClientOptions ws_options;
  ws_options.subprotocols = {std::string(address::subprotocol)};
  ws_options.connect_timeout = options.timeout;
  ws_options.send_timeout = options.timeout;
  ws_options.max_message_bytes = address::max_message_bytes;
  ws_options.should_stop = options.should_stop;
  ws_options.thread_name = "obs-websocket";
  net::WsHandlers handlers{
      .on_message = [weak](net::WsMessage message) {
        if (auto self = weak.lock()) self->on_message(std::move(message));
      },
      .on_end = [weak](const net::WsEnd& end) {
        if (auto self = weak.lock()) self->on_end(end);
      }};
  // The request line carries no fragment.
  std::string path = endpoint->path.substr(0, endpoint->path.find('#'));
  if (path.empty()) path = "/";
  auto ws = net::WsClient::connect({false, endpoint->host, endpoint->port, std::move(path)}, std::move(ws_options),
                                   std::move(handlers));
  if (!ws) return std::unexpected(from_net(ws.error()));
  state->ws = std::move(*ws);

  auto hello = state->await(deadline, options.should_stop);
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
  state->ws->send_text(serialize(1, std::move(identify)), [weak](net::Result<void> sent) {
    if (sent) return;
    if (auto self = weak.lock()) self->deliver(std::unexpected(from_net(sent.error())));
  });
  auto identified = state->await(deadline, options.should_stop);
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

  auto made = std::make_shared<Client>(state);
  made->obs_studio_version = string_field(*hello, "obsStudioVersion").value_or("");
  made->obs_websocket_version = string_field(*hello, "obsWebSocketVersion").value_or("");
  if (identified->is_object()) {
    if (auto it = identified->find("negotiatedRpcVersion"); it != identified->end() && it->is_number_unsigned()) {
      made->rpc_version = it->get<std::uint64_t>();
    }
  }
  return made;
}

std::string studio_version(const Client& client, const Client::StopCheck& stop) {
  if (!client.obs_studio_version.empty()) return client.obs_studio_version;
  auto version = client.request("GetVersion", std::nullopt, 5, stop);
  if (version && version->is_object()) {
    if (auto it = version->find("obsVersion"); it != version->end() && it->is_string()) return it->get<std::string>();
  }
  return client.obs_studio_version;
}

}  // namespace client

// [SECTION] the request API

Client::Client(std::shared_ptr<client::SessionState> state) : state_(std::move(state)) {}

Client::~Client() {
  state_->alive.store(false);
  // Requests still in flight end with Closed when the close reaches the
  // session's thread, or when the state goes.
  state_->ws->close(1000);
}

bool Client::alive() const { return state_->alive.load(); }

namespace {

// Queues one op-6 or op-8 message on the session's thread; gives its id.
std::uint64_t send_exchange(const std::shared_ptr<client::SessionState>& state, std::uint64_t op, Json d,
                            std::chrono::nanoseconds timeout, Client::Completion done) {
  const std::uint64_t id = state->next_id.fetch_add(1);
  if (!d.is_object()) d = Json::object();
  d["requestId"] = std::to_string(id);
  std::string text = client::serialize(op, std::move(d));
  const auto deadline = client::deadline_after(timeout);
  state->ws->post([state, id, text = std::move(text), deadline, done = std::move(done)]() mutable {
    state->start(id, std::move(text), deadline, std::move(done));
  });
  return id;
}

}  // namespace

void Client::exchange_async(std::uint64_t op, Json d, std::chrono::nanoseconds timeout, Completion done) const {
  send_exchange(state_, op, std::move(d), timeout, std::move(done));
}

Result<Json> Client::exchange(std::uint64_t op, Json d, std::chrono::nanoseconds timeout,
                              const StopCheck& should_stop) const {
  // Lives on this stack: the call returns only after the completion ran.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<Json>> outcome;
  } waiter;
  const std::uint64_t id = send_exchange(state_, op, std::move(d), timeout, [&waiter](Result<Json> r) {
    std::lock_guard lock(waiter.mutex);
    waiter.outcome.emplace(std::move(r));
    waiter.ready.notify_one();
  });
  std::unique_lock lock(waiter.mutex);
  if (!should_stop) {
    waiter.ready.wait(lock, [&] { return waiter.outcome.has_value(); });
  } else {
    bool stop_sent = false;
    while (!waiter.ready.wait_for(lock, client::kStopPoll, [&] { return waiter.outcome.has_value(); })) {
      if (!stop_sent && should_stop()) {
        stop_sent = true;
        // Whatever ends the request first (its answer or this) is what the
        // caller gets.
        std::weak_ptr<client::SessionState> weak = state_;
        state_->ws->post([weak, id] {
          if (auto state = weak.lock()) state->complete(id, std::unexpected(Error::cancelled()));
        });
      }
    }
  }
  return std::move(*waiter.outcome);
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

namespace {

Json request_d(std::string_view request_type, std::optional<Json> request_data) {
  Json d = Json::object();
  d["requestType"] = request_type;
  if (request_data) d["requestData"] = std::move(*request_data);
  return d;
}

Result<Json> request_outcome(Result<Json> answer) {
  if (!answer) return std::unexpected(answer.error());
  return Response::parse(*answer).into_result();
}

}  // namespace

Result<Json> Client::request(std::string_view request_type, std::optional<Json> request_data,
                             std::uint64_t timeout_seconds, const StopCheck& should_stop) const {
  const std::chrono::nanoseconds timeout =
      timeout_seconds > 1'000'000'000ULL ? std::chrono::nanoseconds::max()
                                         : std::chrono::nanoseconds(std::chrono::seconds(timeout_seconds));
  return request_outcome(exchange(6, request_d(request_type, std::move(request_data)), timeout, should_stop));
}

void Client::request_async(std::string_view request_type, std::optional<Json> request_data,
                           std::chrono::nanoseconds timeout, Completion done) const {
  exchange_async(6, request_d(request_type, std::move(request_data)), timeout,
                 [done = std::move(done)](Result<Json> answer) { done(request_outcome(std::move(answer))); });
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

Result<void> Client::reidentify(std::uint32_t event_subscriptions) const {
  if (!state_->alive.load()) return std::unexpected(state_->close_error());
  Json d = Json::object();
  d["eventSubscriptions"] = event_subscriptions;
  auto sent = std::make_shared<std::promise<Result<void>>>();
  auto outcome = sent->get_future();
  state_->ws->send_text(client::serialize(3, std::move(d)), [sent](net::Result<void> done) {
    if (done) {
      sent->set_value({});
    } else {
      sent->set_value(std::unexpected(client::from_net(done.error())));
    }
  });
  return outcome.get();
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
