// [SECTION] index: shared state and routing, HTTP sessions, WebSocket
// sessions, the listener, the public object.
#include "net/server.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "net/io_thread.hpp"
#include "net/url.hpp"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

bool equal_secrets(std::string_view a, std::string_view b) {
  // Digests first, so neither the content nor the length of the secret
  // shows in the time the comparison takes.
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  if (EVP_Digest(a.data(), a.size(), da, &la, EVP_sha256(), nullptr) != 1) return false;
  if (EVP_Digest(b.data(), b.size(), db, &lb, EVP_sha256(), nullptr) != 1) return false;
  return la == lb && CRYPTO_memcmp(da, db, la) == 0;
}

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const std::string* find_field(const Fields& fields, std::string_view name, bool ignore_case) {
  for (const auto& [key, value] : fields) {
    if (ignore_case ? iequals(key, name) : key == name) return &value;
  }
  return nullptr;
}

}  // namespace

const std::string* Request::header(std::string_view name) const { return find_field(headers, name, true); }
const std::string* Request::query_param(std::string_view name) const { return find_field(query, name, false); }

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Response::json(std::string body, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = std::move(body);
  return r;
}

namespace {

// [SECTION] shared state and routing

using BeastRequest = http::request<http::string_body>;
using BeastResponse = http::response<http::string_body>;

struct HttpRoute {
  std::string method;
  std::string path;
  HttpHandler handler;
  Match match;
  Access access;
  BodyLimit body;
};

struct WsRouteEntry {
  WsRoute route;
  Access access;
};

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Ends the connection; from any thread.
  virtual void shutdown() = 0;
};

class WsSession;

// What sessions need; it outlives the server object while any of them lives.
struct Shared {
  ServerOptions options;
  std::vector<HttpRoute> routes;
  std::optional<HttpRoute> fallback;
  std::map<std::string, WsRouteEntry, std::less<>> ws_routes;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> next_id{1};

  mutable std::mutex mutex;  // guards the three below
  std::condition_variable changed;
  std::size_t open_connections = 0;
  std::map<std::uint64_t, std::weak_ptr<SessionBase>> sessions;
  std::map<std::string, std::map<std::uint64_t, std::weak_ptr<WsSession>>, std::less<>> sockets;

  bool token_ok(const Request& request) const {
    if (!options.token) return true;
    const TokenLookup& lookup = options.token_lookup;
    std::optional<std::string_view> given;
    if (!lookup.header.empty()) {
      if (const std::string* value = request.header(lookup.header)) {
        std::string_view text = *value;
        if (!lookup.header_scheme.empty()) {
          const std::size_t n = lookup.header_scheme.size();
          if (text.size() > n && iequals(text.substr(0, n), lookup.header_scheme) && text[n] == ' ') {
            text.remove_prefix(n + 1);
            while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
            given = text;
          }
        } else {
          given = text;
        }
      }
    }
    if (!given && !lookup.query_param.empty()) {
      if (const std::string* value = request.query_param(lookup.query_param)) given = *value;
    }
    return given && equal_secrets(*given, *options.token);
  }

  // The route that answers `method` and `path`: the most specific match;
  // else the fallback; else none, with 404 or 405 in `status`.
  struct Choice {
    const HttpRoute* route = nullptr;
    int status = 404;
  };
  Choice choose(std::string_view method, std::string_view path) const {
    const HttpRoute* best = nullptr;
    std::size_t best_score = 0;
    bool path_known = false;
    for (const HttpRoute& route : routes) {
      const bool matches = route.match == Match::exact ? path == route.path : path.starts_with(route.path);
      if (!matches) continue;
      path_known = true;
      if (route.method != method) continue;
      const std::size_t score = route.match == Match::exact ? SIZE_MAX : route.path.size();
      if (!best || score > best_score) {
        best = &route;
        best_score = score;
      }
    }
    if (best) return {best, 200};
    if (fallback) return {&*fallback, 200};
    return {nullptr, path_known ? 405 : 404};
  }

  std::size_t body_limit_of(const HttpRoute* route) const {
    if (route && route->body.max_bytes) return *route->body.max_bytes;
    return options.max_body_bytes;
  }

  Response too_large(const HttpRoute* route) const {
    if (route && route->body.refusal) return *route->body.refusal;
    return Response::text(413, "Payload Too Large\n");
  }

  Response run(const Choice& choice, const Request& request) const {
    if (!choice.route) {
      return choice.status == 405 ? Response::text(405, "Method Not Allowed\n") : Response::text(404, "Not Found\n");
    }
    if (choice.route->access == Access::token && !token_ok(request)) return Response::text(401, "Unauthorized\n");
    try {
      return choice.route->handler(request);
    } catch (...) {
      return Response::text(500, "Internal Server Error\n");
    }
  }
};

// Whether `route` lets the page of `request` open a socket.
bool origin_allowed(const OriginCheck& check, const Request& request) {
  if (check.any) return true;
  const std::string* origin = request.header("Origin");
  if (!origin) return check.allow_missing;
  if (check.same_origin) {
    if (const std::string* host = request.header("Host"); host && iequals(*origin, "http://" + *host)) return true;
  }
  return std::find(check.allowed.begin(), check.allowed.end(), *origin) != check.allowed.end();
}

// Counts one TCP connection and keeps it listed for `stop`; moves from the
// HTTP session to the WebSocket session on an upgrade.
class Slot {
 public:
  Slot() = default;
  Slot(std::shared_ptr<Shared> shared, std::uint64_t id) : shared_(std::move(shared)), id_(id) {}
  Slot(Slot&& other) noexcept : shared_(std::move(other.shared_)), id_(other.id_) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->sessions.erase(id_);
    --shared_->open_connections;
    shared_->changed.notify_all();
  }
  std::uint64_t id() const { return id_; }
  void hold(const std::shared_ptr<SessionBase>& session) const {
    std::lock_guard lock(shared_->mutex);
    shared_->sessions[id_] = session;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_ = 0;
};

Result<Request> make_request(BeastRequest& message, const std::string& remote) {
  auto target = parse_request_target(message.target());
  if (!target) return std::unexpected(target.error());
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = std::move(target->path);
  request.query = std::move(target->query);
  for (const auto& field : message) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  request.remote_address = remote;
  return request;
}

bool header_safe(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

BeastResponse to_beast(const Response& response, unsigned version, bool keep_alive) {
  BeastResponse out;
  out.version(version);
  out.result(static_cast<unsigned>(response.status));
  out.set(http::field::server, "kivo-tools");
  out.set(http::field::content_type, response.content_type);
  bool own_nosniff = false;
  for (const auto& [name, value] : response.headers) own_nosniff = own_nosniff || iequals(name, "X-Content-Type-Options");
  if (!own_nosniff) out.set("X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : response.headers) {
    if (!name.empty() && header_safe(name) && header_safe(value)) out.insert(name, value);
  }
  out.body() = response.body;
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

std::string remote_of(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

// [SECTION] WebSocket sessions

class WsSession : public SessionBase, public WsConnection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<Shared> shared, Slot slot, const WsRouteEntry& entry, Request request)
      : ws_(std::move(socket)), shared_(std::move(shared)), slot_(std::move(slot)), route_(entry.route),
        request_(std::move(request)) {}

  void start(BeastRequest upgrade, std::string path) {
    path_ = std::move(path);
    slot_.hold(shared_from_this());
    const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(shared_->options.idle_timeout);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::min<std::chrono::steady_clock::duration>(idle, std::chrono::seconds(2));
    timeouts.idle_timeout = idle;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(shared_->options.max_ws_message_bytes);
    std::string chosen;
    if (auto it = upgrade.find(http::field::sec_websocket_protocol); it != upgrade.end()) {
      chosen = pick_subprotocol(it->value());
    }
    ws_.set_option(websocket::stream_base::decorator([chosen](websocket::response_type& response) {
      response.set(http::field::server, "kivo-tools");
      if (!chosen.empty()) response.set(http::field::sec_websocket_protocol, chosen);
    }));
    upgrade_ = std::move(upgrade);
    accepting_.store(true);
    ws_.async_accept(upgrade_, [self = shared_from_this()](const beast::error_code& ec) { self->on_accept(ec); });
  }

  std::uint64_t id() const override { return slot_.id(); }
  const Request& request() const override { return request_; }
  bool is_open() const override { return open_.load(); }

  void send(WsMessage message) override { send_shared(std::make_shared<const WsMessage>(std::move(message))); }

  void send_shared(std::shared_ptr<const WsMessage> message) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      self->enqueue(std::move(message));
    });
  }

  void close(std::uint16_t code, std::string reason) override {
    asio::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
      self->start_close(code, reason);
    });
  }

  void shutdown() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->open_.load()) {
        self->start_close(websocket::close_code::going_away, "going away");
      } else if (!self->accepting_.load()) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
      }
      // A handshake still under way ends in `on_accept`, which sees the stop:
      // the peer already has its answer and gets a close like the others.
    });
  }

 private:
  std::string pick_subprotocol(std::string_view offered) const {
    while (!offered.empty()) {
      const std::size_t comma = offered.find(',');
      std::string_view item = offered.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      for (const std::string& known : route_.subprotocols) {
        if (known == item) return known;
      }
      if (comma == std::string_view::npos) break;
      offered.remove_prefix(comma + 1);
    }
    return {};
  }

  void on_accept(const beast::error_code& ec) {
    upgrade_ = {};
    accepting_.store(false);
    if (ec) return end();
    {
      std::lock_guard lock(shared_->mutex);
      shared_->sockets[path_][id()] = shared_from_this();
    }
    open_.store(true);
    if (route_.on_open) route_.on_open(shared_from_this());
    // Stopping while the handshake ran: the peer was answered, so it is told
    // the server goes away, and the route hears the close as for any other.
    if (shared_->stopping.load()) start_close(websocket::close_code::going_away, "going away");
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(const beast::error_code& ec) {
    if (ec) return end();
    WsMessage message{!ws_.got_text(), beast::buffers_to_string(buffer_.data())};
    buffer_.consume(buffer_.size());
    if (route_.on_message && open_.load()) route_.on_message(shared_from_this(), std::move(message));
    read();
  }

  void enqueue(std::shared_ptr<const WsMessage> message) {
    if (!open_.load() || closing_) return;
    if (queued_bytes_ + message->data.size() > shared_->options.max_ws_send_queue_bytes) {
      // A reader this slow would hold every broadcast's memory. Its socket
      // is full, so not even a close frame would get through: cut it off.
      closing_ = true;
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    queued_bytes_ += message->data.size();
    queue_.push_back(std::move(message));
    if (!writing_) write_next();
  }

  void write_next() {
    writing_ = true;
    const WsMessage& message = *queue_.front();
    ws_.binary(message.binary);
    ws_.async_write(asio::buffer(message.data), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      self->on_written(ec);
    });
  }

  void on_written(const beast::error_code& ec) {
    writing_ = false;
    queued_bytes_ -= queue_.front()->data.size();
    queue_.pop_front();
    if (ec) return;  // the read side sees the failure and ends the session
    if (!queue_.empty() && !closing_) write_next();
  }

  void start_close(std::uint16_t code, const std::string& reason) {
    if (closing_ || !open_.load()) return;
    closing_ = true;
    websocket::close_reason why(code);
    why.reason.assign(reason.data(), std::min<std::size_t>(reason.size(), why.reason.max_size()));
    ws_.async_close(why, [self = shared_from_this()](const beast::error_code&) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    const bool was_open = open_.exchange(false);
    {
      std::lock_guard lock(shared_->mutex);
      if (auto it = shared_->sockets.find(path_); it != shared_->sockets.end()) it->second.erase(id());
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (was_open && route_.on_close) route_.on_close(shared_from_this());
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Shared> shared_;
  Slot slot_;
  const WsRoute& route_;
  Request request_;
  std::string path_;
  BeastRequest upgrade_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const WsMessage>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
  std::atomic<bool> open_{false};
  std::atomic<bool> accepting_{false};  // the WebSocket handshake runs
};

// [SECTION] HTTP sessions

class HttpSession : public SessionBase, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Shared> shared, Slot slot)
      : stream_(std::move(socket)), shared_(std::move(shared)), slot_(std::move(slot)) {}

  void run() {
    slot_.hold(shared_from_this());
    remote_ = remote_of(stream_.socket());
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  void shutdown() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->stream_.close(); });
  }

 private:
  void read() {
    if (shared_->stopping.load()) return stream_.close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(shared_->options.max_header_bytes, UINT32_MAX)));
    // The body's limit is the route's, known once the head is routed; the
    // parser would otherwise refuse a large declared length with the
    // server's own answer before the route is known.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    choice_ = {};
    stream_.expires_after(shared_->options.idle_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->on_header(ec); });
  }

  // False (and the connection answered or closed) on a read error.
  bool read_ok(const beast::error_code& ec) {
    if (!ec) return true;
    if (ec == http::error::end_of_stream) {
      close_gracefully();
    } else if (ec == http::error::header_limit) {
      refuse(431, "Request Header Fields Too Large\n");
    } else if (ec == http::error::body_limit) {
      write(to_beast(shared_->too_large(choice_.route), 11, false), false);
    } else if (ec.category() == http::make_error_code(http::error::bad_method).category()) {
      refuse(400, "Bad Request\n");
    } else {
      stream_.close();  // idle, reset or stopped
    }
    return false;
  }

  // The head is in: route it, then read the body within the route's limit.
  void on_header(const beast::error_code& ec) {
    if (!read_ok(ec)) return;
    const auto& head = parser_->get();
    if (websocket::is_upgrade(head)) return on_message({});
    auto target = parse_request_target(head.target());
    if (!target) return refuse(400, "Bad Request\n");
    choice_ = shared_->choose(head.method_string(), target->path);
    const std::size_t limit = shared_->body_limit_of(choice_.route);
    if (const auto declared = parser_->content_length(); declared && *declared > limit) {
      return write(to_beast(shared_->too_large(choice_.route), head.version(), false), false);
    }
    parser_->body_limit(limit);
    if (parser_->is_done()) return on_message({});
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const beast::error_code& e, std::size_t) { self->on_message(e); });
  }

  void on_message(const beast::error_code& ec) {
    if (!read_ok(ec)) return;
    BeastRequest message = parser_->release();
    const unsigned version = message.version();
    const bool keep_alive = message.keep_alive();
    const bool is_upgrade = websocket::is_upgrade(message);
    auto request = make_request(message, remote_);
    if (!request) return refuse(400, "Bad Request\n");
    if (is_upgrade) return upgrade(std::move(message), std::move(*request));
    write(to_beast(shared_->run(choice_, *request), version, keep_alive), keep_alive);
  }

  void upgrade(BeastRequest message, Request request) {
    auto found = shared_->ws_routes.find(request.path);
    if (found == shared_->ws_routes.end()) return refuse(404, "Not Found\n");
    const WsRouteEntry& entry = found->second;
    if (entry.access == Access::token && !shared_->token_ok(request)) return refuse(401, "Unauthorized\n");
    if (!origin_allowed(entry.route.origins, request)) return refuse(403, "Forbidden\n");
    if (entry.route.on_upgrade) {
      std::optional<Response> refusal;
      try {
        refusal = entry.route.on_upgrade(request);
      } catch (...) {
        refusal = Response::text(500, "Internal Server Error\n");
      }
      if (refusal) return write(to_beast(*refusal, message.version(), false), false);
    }
    stream_.expires_never();
    std::string path = request.path;
    auto session = std::make_shared<WsSession>(stream_.release_socket(), shared_, std::move(slot_), entry, std::move(request));
    session->start(std::move(message), std::move(path));
  }

  void refuse(int status, std::string text) { write(to_beast(Response::text(status, std::move(text)), 11, false), false); }

  void write(BeastResponse response, bool keep_alive) {
    response_ = std::move(response);
    stream_.expires_after(shared_->options.idle_timeout);
    http::async_write(stream_, *response_, [self = shared_from_this(), keep_alive](const beast::error_code& ec, std::size_t) {
      self->response_.reset();
      if (ec) return self->stream_.close();
      if (!keep_alive) return self->close_gracefully();
      self->read();
    });
  }

  // Sends FIN and reads what the client still sends for a moment, so an
  // answer it has not read yet is not lost to a reset.
  void close_gracefully() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(1));
    drain();
  }

  void drain() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > (1u << 20)) return self->stream_.close();
      self->drain();
    });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Shared> shared_;
  Slot slot_;
  std::string remote_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Shared::Choice choice_;
  std::optional<BeastResponse> response_;
  std::array<char, 4096> scratch_{};
  std::size_t drained_ = 0;
};

constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 20\r\n"
    "Connection: close\r\n\r\nServer is too busy.\n";

}  // namespace

// [SECTION] the listener and the public object

struct Server::Impl {
  explicit Impl(ServerOptions options) : shared(std::make_shared<Shared>()) { shared->options = std::move(options); }

  std::shared_ptr<Shared> shared;
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer retry{io};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  bool started = false;
  std::atomic<bool> stopped{false};

  void accept() {
    acceptor->async_accept(asio::make_strand(io), [this](const beast::error_code& ec, tcp::socket socket) {
      on_accept(ec, std::move(socket));
    });
  }

  void on_accept(const beast::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || shared->stopping.load()) return;
    if (ec) {
      // Out of descriptors or similar: try again shortly instead of spinning.
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](const beast::error_code& e) {
        if (!e && !shared->stopping.load()) accept();
      });
      return;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->open_connections < shared->options.max_connections) {
        ++shared->open_connections;
        id = shared->next_id.fetch_add(1);
      }
    }
    if (id == 0) {
      boost::system::error_code ignored;
      socket.non_blocking(true, ignored);
      socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ignored);
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    } else {
      std::make_shared<HttpSession>(std::move(socket), shared, Slot(shared, id))->run();
    }
    accept();
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server() { stop(); }

void Server::route(std::string method, std::string path, HttpHandler handler, Match match, Access access,
                   BodyLimit body) {
  assert(!impl_->started && "routes are fixed once the server started");
  impl_->shared->routes.push_back(
      HttpRoute{std::move(method), std::move(path), std::move(handler), match, access, std::move(body)});
}

void Server::fallback(HttpHandler handler, Access access, BodyLimit body) {
  assert(!impl_->started && "routes are fixed once the server started");
  impl_->shared->fallback = HttpRoute{{}, {}, std::move(handler), Match::prefix, access, std::move(body)};
}

void Server::websocket(std::string path, WsRoute route, Access access) {
  assert(!impl_->started && "routes are fixed once the server started");
  impl_->shared->ws_routes.insert_or_assign(std::move(path), WsRouteEntry{std::move(route), access});
}

Result<void> Server::bind() {
  if (impl_->acceptor) return std::unexpected(Error::io(std::make_error_code(std::errc::already_connected)));
  const ServerOptions& options = impl_->shared->options;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.bind_address, ec);
  if (ec) return std::unexpected(Error::invalid_url("bad bind address " + options.bind_address));
  tcp::acceptor acceptor(impl_->io);
  const tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(Error::io(ec));
  impl_->port = acceptor.local_endpoint(ec).port();
  impl_->acceptor.emplace(std::move(acceptor));
  return {};
}

Result<void> Server::start() {
  if (impl_->started) return std::unexpected(Error::io(std::make_error_code(std::errc::already_connected)));
  if (!impl_->acceptor) {
    if (auto bound = bind(); !bound) return bound;
  }
  const ServerOptions& options = impl_->shared->options;
  impl_->started = true;
  impl_->accept();
  const unsigned count = std::max(1u, options.threads);
  try {
    for (unsigned i = 0; i < count; ++i) {
      impl_->threads.emplace_back([this, name = options.thread_name] { detail::run_io(impl_->io, name); });
    }
  } catch (const std::system_error& e) {
    stop();
    return std::unexpected(Error::io(e.code()));
  }
  return {};
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::url() const {
  const std::string& host = impl_->shared->options.bind_address;
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port);
}

void Server::broadcast(std::string_view path, WsMessage message) {
  auto shared_message = std::make_shared<const WsMessage>(std::move(message));
  std::vector<std::shared_ptr<WsSession>> targets;
  {
    std::lock_guard lock(impl_->shared->mutex);
    auto it = impl_->shared->sockets.find(path);
    if (it == impl_->shared->sockets.end()) return;
    for (const auto& [id, weak] : it->second) {
      if (auto session = weak.lock()) targets.push_back(std::move(session));
    }
  }
  for (const auto& session : targets) session->send_shared(shared_message);
}

std::size_t Server::connection_count() const {
  std::lock_guard lock(impl_->shared->mutex);
  return impl_->shared->open_connections;
}

void Server::stop() {
  if (!impl_->started) {
    // Bound but never served: only the listening socket to close.
    if (impl_->acceptor && !impl_->stopped.exchange(true)) {
      boost::system::error_code ignored;
      impl_->acceptor->close(ignored);
    }
    return;
  }
  if (impl_->stopped.exchange(true)) return;
  for (const std::thread& thread : impl_->threads) {
    assert(thread.get_id() != std::this_thread::get_id() && "stop() from a handler would wait for itself");
    (void)thread;
  }
  Shared& shared = *impl_->shared;
  shared.stopping.store(true);
  asio::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor->close(ignored);
    impl->retry.cancel();
  });
  std::vector<std::shared_ptr<SessionBase>> sessions;
  {
    std::lock_guard lock(shared.mutex);
    for (const auto& [id, weak] : shared.sessions) {
      if (auto session = weak.lock()) sessions.push_back(std::move(session));
    }
  }
  for (const auto& session : sessions) session->shutdown();
  sessions.clear();
  {
    // WebSocket peers get a moment to answer the close; then the pool stops
    // whatever is left.
    std::unique_lock lock(shared.mutex);
    shared.changed.wait_for(lock, shared.options.stop_grace, [&] { return shared.open_connections == 0; });
  }
  impl_->io.stop();
  for (std::thread& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  // Handlers the pool did not get to are dropped with the context; the
  // listening socket closes now, not when the object goes.
  boost::system::error_code ignored;
  impl_->acceptor->close(ignored);
}

}  // namespace net
