// [SECTION] index: errors, TLS, the connection core, connect, reading,
// writing, closing, the public handle.
#include "net/ws_client.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <future>
#include <list>
#include <thread>
#include <variant>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/io_thread.hpp"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// [SECTION] errors

// What a framing error means, in the words the callers show.
std::optional<Error> framing_error(const boost::system::error_code& ec) {
  if (ec.category() != websocket::make_error_code(websocket::error::closed).category()) return std::nullopt;
  using E = websocket::error;
  switch (static_cast<E>(ec.value())) {
    case E::bad_reserved_bits: return Error::protocol("reserved bits set without a negotiated extension");
    case E::bad_control_fragment:
    case E::bad_control_size: return Error::protocol("invalid control frame");
    case E::bad_opcode: return Error::protocol("unknown opcode");
    case E::bad_continuation: return Error::protocol("continuation frame without a message");
    case E::bad_data_frame: return Error::protocol("new data frame inside a fragmented message");
    case E::bad_frame_payload: return Error::protocol("text frame is not UTF-8");
    case E::message_too_big:
    case E::buffer_overflow: return Error::protocol("message too large");
    case E::bad_masked_frame: return Error::protocol("masked frame from the server");
    case E::bad_unmasked_frame: return Error::protocol("unmasked frame from the client");
    case E::bad_size: return Error::protocol("invalid frame length");
    case E::bad_close_code: return Error::protocol("invalid close code");
    case E::bad_close_size: return Error::protocol("invalid close frame");
    case E::bad_close_payload: return Error::protocol("close reason is not UTF-8");
    case E::closed: return Error::closed();
    default: return Error::protocol(ec.message());
  }
}

bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == http::error::end_of_stream ||
         ec == http::error::partial_message;
}

// A failure of an open connection.
Error connection_error(const boost::system::error_code& ec) {
  if (auto framing = framing_error(ec)) return *framing;
  if (is_end_of_stream(ec)) return Error::closed("the peer closed the connection");
  if (ec.category() == asio::error::get_ssl_category()) return Error::tls(ec.message(), ec);
  return Error::io(ec);
}

std::string status_line(const websocket::response_type& response) {
  std::string line = "HTTP/" + std::to_string(response.version() / 10) + "." + std::to_string(response.version() % 10) +
                     " " + std::to_string(response.result_int());
  if (!response.reason().empty()) line += " " + std::string(response.reason());
  return line;
}

// A failed upgrade.
Error upgrade_error(const boost::system::error_code& ec, const websocket::response_type& response) {
  using E = websocket::error;
  if (ec == E::upgrade_declined) {
    return Error::handshake("server answered \"" + status_line(response) + "\" instead of 101");
  }
  if (ec == E::bad_http_version) return Error::handshake("server answered with " + status_line(response));
  if (ec == E::no_connection || ec == E::no_connection_upgrade) return Error::handshake("missing Connection: Upgrade");
  if (ec == E::no_upgrade || ec == E::no_upgrade_websocket) return Error::handshake("missing Upgrade: websocket");
  if (ec == E::no_sec_accept || ec == E::bad_sec_accept) return Error::handshake("bad Sec-WebSocket-Accept");
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return Error::handshake("upgrade response headers too large");
  }
  if (is_end_of_stream(ec)) return Error::handshake("connection closed during upgrade");
  if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
    return Error::handshake("bad upgrade response: " + ec.message());
  }
  return connection_error(ec);
}

// [SECTION] TLS

bool is_address(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

Result<std::unique_ptr<ssl::context>> client_context(const WsClientOptions& options) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  context->set_default_verify_paths(ec);
  if (ec) return std::unexpected(Error::tls("cannot read the system's certificate store: " + ec.message(), ec));
  if (options.test_ca_file) {
    context->load_verify_file(options.test_ca_file->string(), ec);
    if (ec) return std::unexpected(Error::tls("cannot read " + options.test_ca_file->string() + ": " + ec.message(), ec));
  }
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

// Names the server (SNI, never for an address) and makes OpenSSL check the
// certificate against the name or address the caller asked for.
Result<void> prepare_tls(SSL* handle, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(handle);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (is_address(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return std::unexpected(Error::tls("bad address " + host));
  } else {
    if (SSL_set_tlsext_host_name(handle, host.c_str()) != 1) return std::unexpected(Error::tls("bad host name " + host));
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
      return std::unexpected(Error::tls("bad host name " + host));
    }
  }
  return {};
}

Error tls_handshake_error(const boost::system::error_code& ec, SSL* handle) {
  const long verify = SSL_get_verify_result(handle);
  if (verify != X509_V_OK) {
    return Error::tls(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify), ec);
  }
  if (is_end_of_stream(ec)) return Error::tls("the server closed the connection during the TLS handshake", ec);
  if (ec.category() == asio::error::get_ssl_category()) return Error::tls(ec.message(), ec);
  return Error::io(ec);
}

Result<std::vector<tcp::endpoint>> system_resolve(const std::string& host, std::uint16_t port) {
  asio::io_context context;
  tcp::resolver resolver(context);
  boost::system::error_code ec;
  auto found = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return std::unexpected(Error::io(ec));
  std::vector<tcp::endpoint> out;
  for (const auto& entry : found) out.push_back(entry.endpoint());
  return out;
}

Result<std::vector<tcp::endpoint>> resolve_with(const Resolver& resolver, const std::string& host, std::uint16_t port) {
  if (!resolver) return system_resolve(host, port);
  auto addresses = resolver(host, port);
  if (!addresses) return std::unexpected(addresses.error());
  std::vector<tcp::endpoint> out;
  for (const std::string& text : *addresses) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    if (ec) return std::unexpected(Error::invalid_url(host + " resolved to a bad address " + text));
    out.emplace_back(address, port);
  }
  return out;
}

WsEnd failure(Error error) {
  WsEnd end;
  end.error = std::move(error);
  return end;
}

using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>>;

}  // namespace

// [SECTION] the connection core

// Lives on the heap, shared by the handle and the connection's thread; all
// fields without their own synchronisation belong to that thread.
struct WsClient::Core : std::enable_shared_from_this<Core> {
  Core(WsTarget target_in, WsClientOptions options_in, WsHandlers handlers_in)
      : target(std::move(target_in)), options(std::move(options_in)), handlers(std::move(handlers_in)) {}

  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
  std::atomic<std::thread::id> thread_id{};

  const WsTarget target;
  const WsClientOptions options;
  const WsHandlers handlers;
  std::unique_ptr<ssl::context> tls;
  std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  std::string chosen_subprotocol;

  std::atomic<bool> open{false};
  std::atomic<bool> dropped{false};
  bool ended = false;

  // Connecting.
  enum class Phase { resolving, connecting, securing, upgrading, done };
  Phase phase = Phase::resolving;
  std::optional<Error> abort_reason;
  asio::steady_timer connect_timer{io};
  std::promise<Result<void>> connected;
  websocket::response_type upgrade_response;

  // Reading.
  beast::flat_buffer read_buffer;

  // Writing.
  struct Outgoing {
    WsMessage message;
    WsSendDone done;
  };
  std::deque<Outgoing> queue;
  bool writing = false;
  bool send_timed_out = false;
  // One watchdog for all writes: armed when a write starts and none is
  // armed, so a stream of quick writes costs no timer changes at all.
  std::chrono::steady_clock::time_point write_started;
  bool watchdog_armed = false;
  asio::steady_timer send_watchdog{io};

  // Tasks of post_at.
  std::list<asio::steady_timer> timers;

  template <class F>
  void with_ws(F&& f) {
    if (auto* plain = std::get_if<std::unique_ptr<PlainWs>>(&ws)) return f(**plain);
    if (auto* secure = std::get_if<std::unique_ptr<TlsWs>>(&ws)) return f(**secure);
  }

  // Closes the socket at once: every operation on it ends.
  void drop_socket() {
    with_ws([](auto& stream) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream).close(ignored);
    });
  }

  // [SECTION] connect

  void start_connect() {
    connect_timer.expires_after(options.connect_timeout);
    connect_timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->abort_connect(Error::timeout());
    });
    if (target.secure) {
      ws = std::make_unique<TlsWs>(io, *tls);
    } else {
      ws = std::make_unique<PlainWs>(io);
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(target.host, ec);
    if (!ec) return connect_tcp({tcp::endpoint(address, target.port)});
    // Look-ups block, and a hung one must not hold this thread or the
    // deadline: it runs on a helper thread whose late answer is dropped.
    std::weak_ptr<Core> weak = weak_from_this();
    try {
      std::thread([weak, resolver = options.test_resolver, host = target.host, port = target.port] {
        auto found = resolve_with(resolver, host, port);
        if (auto self = weak.lock()) {
          asio::post(self->io, [weak, found = std::move(found)]() mutable {
            if (auto alive = weak.lock()) alive->on_resolved(std::move(found));
          });
        }
      }).detach();
    } catch (const std::system_error& e) {
      finish_connect(std::unexpected(Error::io(e.code())));
    }
  }

  void on_resolved(Result<std::vector<tcp::endpoint>> found) {
    if (phase != Phase::resolving) return;
    if (!found) return finish_connect(std::unexpected(found.error()));
    if (found->empty()) return finish_connect(std::unexpected(Error::io(asio::error::make_error_code(asio::error::host_not_found))));
    connect_tcp(std::move(*found));
  }

  void connect_tcp(std::vector<tcp::endpoint> endpoints) {
    phase = Phase::connecting;
    with_ws([&](auto& stream) {
      // Once the deadline passed, no further address is tried.
      asio::async_connect(beast::get_lowest_layer(stream), endpoints,
                          [this](const boost::system::error_code&, const tcp::endpoint&) { return !abort_reason; },
                          [self = shared_from_this()](const boost::system::error_code& ec, const tcp::endpoint&) {
                            self->on_tcp_connected(ec);
                          });
    });
  }

  bool aborted() {
    if (!abort_reason) return false;
    finish_connect(std::unexpected(*abort_reason));
    return true;
  }

  void on_tcp_connected(const boost::system::error_code& ec) {
    if (phase != Phase::connecting || aborted()) return;
    if (ec) return finish_connect(std::unexpected(Error::io(ec)));
    with_ws([](auto& stream) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream).set_option(tcp::no_delay(true), ignored);
    });
    if (auto* secure = std::get_if<std::unique_ptr<TlsWs>>(&ws)) {
      phase = Phase::securing;
      auto& tls_stream = (*secure)->next_layer();
      if (auto prepared = prepare_tls(tls_stream.native_handle(), target.host); !prepared) {
        return finish_connect(std::unexpected(prepared.error()));
      }
      tls_stream.async_handshake(ssl::stream_base::client,
                                 [self = shared_from_this()](const boost::system::error_code& e) { self->on_secured(e); });
      return;
    }
    upgrade();
  }

  void on_secured(const boost::system::error_code& ec) {
    if (phase != Phase::securing || aborted()) return;
    if (ec) {
      auto& tls_stream = std::get<std::unique_ptr<TlsWs>>(ws)->next_layer();
      return finish_connect(std::unexpected(tls_handshake_error(ec, tls_stream.native_handle())));
    }
    upgrade();
  }

  void upgrade() {
    phase = Phase::upgrading;
    with_ws([&](auto& stream) {
      std::string offered;
      for (const std::string& protocol : options.subprotocols) offered += (offered.empty() ? "" : ", ") + protocol;
      stream.set_option(websocket::stream_base::decorator([agent = options.user_agent, offered](websocket::request_type& request) {
        request.set(http::field::user_agent, agent);
        if (!offered.empty()) request.set(http::field::sec_websocket_protocol, offered);
      }));
      stream.auto_fragment(false);
      stream.read_message_max(options.max_message_bytes);
      stream.async_handshake(upgrade_response, host_header(target), target.resource,
                             [self = shared_from_this()](const boost::system::error_code& ec) { self->on_upgraded(ec); });
    });
  }

  void on_upgraded(const boost::system::error_code& ec) {
    if (phase != Phase::upgrading || aborted()) return;
    if (ec) return finish_connect(std::unexpected(upgrade_error(ec, upgrade_response)));
    // Beast takes "websocket" anywhere in a list; the answer must be just that.
    if (!beast::iequals(upgrade_response[http::field::upgrade], "websocket")) {
      return finish_connect(std::unexpected(Error::handshake("missing Upgrade: websocket")));
    }
    if (auto it = upgrade_response.find(http::field::sec_websocket_protocol); it != upgrade_response.end()) {
      const std::string chosen(it->value());
      bool offered = false;
      for (const std::string& protocol : options.subprotocols) offered = offered || protocol == chosen;
      if (!offered) return finish_connect(std::unexpected(Error::handshake("server selected subprotocol " + chosen)));
      chosen_subprotocol = chosen;
    }
    upgrade_response = {};
    with_ws([&](auto& stream) {
      websocket::stream_base::timeout timeouts{};
      timeouts.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.close_timeout);
      timeouts.idle_timeout = websocket::stream_base::none();
      timeouts.keep_alive_pings = false;
      stream.set_option(timeouts);
      stream.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close) return;
        WsEnd end;
        end.by_close_frame = true;
        with_ws([&](auto& s) {
          const auto& reason = s.reason();
          if (reason.code != websocket::close_code::none) end.close_code = reason.code;
          end.close_reason = std::string(reason.reason.data(), reason.reason.size());
        });
        finish(std::move(end));
      });
    });
    open.store(true);
    finish_connect({});
    read_next();
  }

  // The deadline passed or the caller stopped: whatever step runs ends.
  void abort_connect(Error reason) {
    if (phase == Phase::done || abort_reason) return;
    abort_reason = std::move(reason);
    if (phase == Phase::resolving) return finish_connect(std::unexpected(*abort_reason));
    drop_socket();
  }

  void finish_connect(Result<void> outcome) {
    if (phase == Phase::done) return;
    phase = Phase::done;
    connect_timer.cancel();
    if (!outcome) {
      ended = true;
      drop_socket();
      work.reset();
    }
    connected.set_value(std::move(outcome));
  }

  // [SECTION] reading

  void read_next() {
    with_ws([&](auto& stream) {
      stream.async_read(read_buffer, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        self->on_read(ec);
      });
    });
  }

  void on_read(const boost::system::error_code& ec) {
    if (ec) {
      // After a send time-out the write's own end reports it, so the message
      // that missed its time learns why before anything else does.
      if (send_timed_out && writing) return;
      if (!ended) finish(failure(send_timed_out ? Error::timeout() : connection_error(ec)));
      return;
    }
    WsMessage message;
    with_ws([&](auto& stream) { message.binary = !stream.got_text(); });
    message.data = beast::buffers_to_string(read_buffer.data());
    read_buffer.consume(read_buffer.size());
    if (!ended && !dropped.load() && handlers.on_message) handlers.on_message(std::move(message));
    // Reading goes on after the end, so the closing handshake completes.
    read_next();
  }

  // [SECTION] writing

  void enqueue(Outgoing item) {
    if (ended) {
      if (item.done) item.done(std::unexpected(Error::closed()));
      return;
    }
    queue.push_back(std::move(item));
    if (!writing) write_next();
  }

  void write_next() {
    writing = true;
    write_started = std::chrono::steady_clock::now();
    if (!watchdog_armed) arm_watchdog(write_started + options.send_timeout);
    with_ws([&](auto& stream) {
      const WsMessage& message = queue.front().message;
      stream.binary(message.binary);
      stream.async_write(asio::buffer(message.data),
                         [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                           self->on_written(ec);
                         });
    });
  }

  void arm_watchdog(std::chrono::steady_clock::time_point when) {
    watchdog_armed = true;
    send_watchdog.expires_at(when);
    send_watchdog.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      self->watchdog_armed = false;
      if (ec || !self->writing || self->ended) return;
      const auto due = self->write_started + self->options.send_timeout;
      if (std::chrono::steady_clock::now() < due) return self->arm_watchdog(due);
      // Part of a frame may be on the wire: nothing more can follow it.
      self->send_timed_out = true;
      self->drop_socket();
    });
  }

  void on_written(const boost::system::error_code& ec) {
    writing = false;
    Outgoing item = std::move(queue.front());
    queue.pop_front();
    if (ec) {
      const Error error = send_timed_out ? Error::timeout() : connection_error(ec);
      if (item.done) item.done(std::unexpected(error));
      drop_socket();
      finish(failure(error));
      return;
    }
    if (item.done) item.done({});
    if (!queue.empty() && !ended) write_next();
  }

  void fail_queue(const Error& error) {
    // The message being written stays until its write completes.
    const std::size_t keep = writing ? 1 : 0;
    while (queue.size() > keep) {
      Outgoing item = std::move(queue.back());
      queue.pop_back();
      if (item.done) item.done(std::unexpected(error));
    }
  }

  // [SECTION] closing

  // The connection is over for this side: reported once.
  void finish(WsEnd end) {
    if (ended) return;
    ended = true;
    open.store(false);
    send_watchdog.cancel();
    fail_queue(end.error ? *end.error : Error::closed());
    if (!dropped.load() && handlers.on_end) handlers.on_end(end);
  }

  void start_close(std::uint16_t code, std::string reason) {
    if (ended) return;
    WsEnd end;
    end.by_us = true;
    finish(std::move(end));
    with_ws([&](auto& stream) {
      websocket::close_reason why(code);
      why.reason.assign(reason.data(), std::min<std::size_t>(reason.size(), why.reason.max_size()));
      stream.async_close(why, [self = shared_from_this()](const boost::system::error_code&) {
        // Whatever the peer did, the socket is done with.
        self->drop_socket();
      });
    });
  }

  // The handle went away: close, cancel what waits, let the thread end.
  void shutdown() {
    start_close(1000, {});
    for (auto& timer : timers) timer.cancel();
    connect_timer.cancel();
    send_watchdog.cancel();
    work.reset();
  }
};

namespace {

// Connection threads still running: counted from before each starts until
// after it let go of its connection and of OpenSSL's per-thread state.
struct ThreadCount {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

ThreadCount& thread_count() {
  static ThreadCount* count = new ThreadCount;  // never destroyed: threads may outlive static destruction
  return *count;
}

void run_thread(std::shared_ptr<WsClient::Core> core) {
  core->thread_id.store(std::this_thread::get_id());
  detail::run_io(core->io, core->options.thread_name);
  core.reset();
  OPENSSL_thread_stop();
  ThreadCount& count = thread_count();
  std::lock_guard lock(count.mutex);
  --count.running;
  count.ended.notify_all();
}

}  // namespace

// [SECTION] the public handle

Result<std::unique_ptr<WsClient>> WsClient::connect(const WsTarget& target, WsClientOptions options,
                                                   WsHandlers handlers) {
  if (target.host.empty()) return std::unexpected(Error::invalid_url("missing host"));
  if (target.port == 0) return std::unexpected(Error::invalid_url("bad port 0"));
  const auto should_stop = options.should_stop;
  auto core = std::make_shared<Core>(target, std::move(options), std::move(handlers));
  if (target.secure) {
    auto context = client_context(core->options);
    if (!context) return std::unexpected(context.error());
    core->tls = std::move(*context);
  }
  auto outcome = core->connected.get_future();
  {
    std::lock_guard lock(thread_count().mutex);
    ++thread_count().running;
  }
  try {
    std::thread(run_thread, core).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(thread_count().mutex);
    --thread_count().running;
    return std::unexpected(Error::io(e.code()));
  }
  asio::post(core->io, [core] { core->start_connect(); });
  if (!should_stop) {
    outcome.wait();
  } else {
    bool stop_sent = false;
    // The connect deadline ends the wait in any case; the stop check only
    // makes it end sooner.
    while (outcome.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
      if (!stop_sent && should_stop()) {
        stop_sent = true;
        asio::post(core->io, [core] { core->abort_connect(Error::cancelled()); });
      }
    }
  }
  auto result = outcome.get();
  if (!result) return std::unexpected(result.error());
  return std::unique_ptr<WsClient>(new WsClient(std::move(core)));
}

WsClient::WsClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

bool WsClient::wait_for_threads(std::chrono::milliseconds limit) {
  ThreadCount& count = thread_count();
  std::unique_lock lock(count.mutex);
  return count.ended.wait_for(lock, limit, [&] { return count.running == 0; });
}

WsClient::~WsClient() {
  core_->dropped.store(true);
  asio::post(core_->io, [core = core_] { core->shutdown(); });
}

void WsClient::send(WsMessage message, WsSendDone done) {
  Core::Outgoing item{std::move(message), std::move(done)};
  // On the connection's own thread the message joins the queue at once.
  if (on_connection_thread()) return core_->enqueue(std::move(item));
  asio::post(core_->io, [core = core_, item = std::move(item)]() mutable { core->enqueue(std::move(item)); });
}

void WsClient::close(std::uint16_t code, std::string reason) {
  asio::post(core_->io, [core = core_, code, reason = std::move(reason)]() mutable {
    core->start_close(code, std::move(reason));
  });
}

bool WsClient::is_open() const { return core_->open.load(); }

const std::string& WsClient::subprotocol() const { return core_->chosen_subprotocol; }

void WsClient::post(std::function<void()> task) {
  asio::post(core_->io, [task = std::move(task)] { task(); });
}

void WsClient::post_at(std::chrono::steady_clock::time_point when, std::function<void()> task) {
  asio::post(core_->io, [core = core_, when, task = std::move(task)]() mutable {
    auto& timer = core->timers.emplace_back(core->io, when);
    auto at = std::prev(core->timers.end());
    timer.async_wait([core, at, task = std::move(task)](const boost::system::error_code& ec) {
      core->timers.erase(at);
      if (!ec) task();
    });
  });
}

bool WsClient::on_connection_thread() const { return core_->thread_id.load() == std::this_thread::get_id(); }

}  // namespace net
