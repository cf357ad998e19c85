// wss:// against a loopback TLS WebSocket server whose certificate comes from
// a CA made in the test: the chain and the name are always checked.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/ws_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/ws_script.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsWs = beast::websocket::stream<ssl::stream<tcp::socket>>;

// Echoes every message back, over TLS with the given certificate; notes the
// server name each client asked for.
class TlsEchoServer {
 public:
  explicit TlsEchoServer(const test_support::IssuedCertificate& certificate) {
    context_.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    context_.use_private_key(asio::buffer(certificate.private_key_pem), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsEchoServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> server_names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
      if (ec) return;
      auto ws = std::make_shared<TlsWs>(std::move(socket), context_);
      ws->next_layer().async_handshake(ssl::stream_base::server, [this, ws](const beast::error_code& e) {
        const char* name = SSL_get_servername(ws->next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
        {
          std::lock_guard lock(mutex_);
          names_.push_back(name ? name : "");
        }
        if (e) return;
        ws->async_accept([this, ws](const beast::error_code& a) {
          if (!a) read(ws);
        });
      });
      accept();
    });
  }
  void read(const std::shared_ptr<TlsWs>& ws) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    ws->async_read(*buffer, [this, ws, buffer](const beast::error_code& ec, std::size_t) {
      if (ec) return;
      auto text = std::make_shared<std::string>(beast::buffers_to_string(buffer->data()));
      ws->async_write(asio::buffer(*text), [this, ws, text](const beast::error_code& e, std::size_t) {
        if (!e) read(ws);
      });
    });
  }

  asio::io_context io_;
  ssl::context context_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// Every test process ends only after its connection threads: one still
// inside OpenSSL while the process exits leaks its TLS state or crashes.
class ConnectionThreadsEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_TRUE(WsClient::wait_for_threads(10s)) << "waited 10 s for the connection threads of dropped clients to end";
  }
};
[[maybe_unused]] const auto* const connection_threads_end =
    ::testing::AddGlobalTestEnvironment(new ConnectionThreadsEnd);

struct Pki {
  test_support::TempDir dir;
  test_support::TestCa ca{"Kivo Test CA"};
  test_support::TestCa stranger{"Someone Else's CA"};
  std::filesystem::path ca_file = dir / "ca.pem";
  std::filesystem::path stranger_file = dir / "stranger.pem";
  Pki() {
    test_support::write_text(ca_file, ca.certificate_pem());
    test_support::write_text(stranger_file, stranger.certificate_pem());
  }
};

// Connects with "kivo.test" resolving to loopback and the given CA file.
Result<std::unique_ptr<WsClient>> connect_tls(std::string host, std::uint16_t port,
                                              std::optional<std::filesystem::path> ca_file,
                                              std::function<void(WsMessage)> on_message = {}) {
  WsClientOptions options;
  options.connect_timeout = 3s;
  options.test_ca_file = std::move(ca_file);
  options.test_resolver = [](const std::string& name, std::uint16_t) -> Result<std::vector<std::string>> {
    if (name == "kivo.test") return std::vector<std::string>{"127.0.0.1"};
    return std::unexpected(Error::io(std::make_error_code(std::errc::host_unreachable)));
  };
  return WsClient::connect({true, std::move(host), port, "/"}, options, {.on_message = std::move(on_message), .on_end = {}});
}

TEST(WsClientTls, ATrustedCertificateForTheNameConnects) {
  Pki pki;
  TlsEchoServer server(pki.ca.issue({"kivo.test"}, {"127.0.0.1"}));
  std::promise<std::string> echoed;
  auto by_name = connect_tls("kivo.test", server.port(), pki.ca_file, [&](WsMessage m) { echoed.set_value(m.data); });
  ASSERT_TRUE(by_name) << by_name.error().display();
  (*by_name)->send_text("over TLS");
  auto answer = echoed.get_future();
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer.get(), "over TLS");

  auto by_address = connect_tls("127.0.0.1", server.port(), pki.ca_file);
  ASSERT_TRUE(by_address) << by_address.error().display();
  // The name goes out as SNI; an address never does.
  EXPECT_EQ(server.server_names(), (std::vector<std::string>{"kivo.test", ""}));
}

TEST(WsClientTls, UntrustedOrMisnamedCertificatesAreRefused) {
  Pki pki;
  struct Case {
    std::string name;
    std::vector<std::string> dns, ips;
    std::string host;
    std::optional<std::filesystem::path> ca;
    std::string error;
  };
  const Case cases[] = {
      {"another CA", {"kivo.test"}, {"127.0.0.1"}, "kivo.test", pki.stranger_file,
       "TLS: certificate verify failed: unable to get local issuer certificate"},
      {"system store only", {"kivo.test"}, {"127.0.0.1"}, "127.0.0.1", std::nullopt,
       "TLS: certificate verify failed: unable to get local issuer certificate"},
      {"other host name", {"elsewhere.test"}, {}, "kivo.test", pki.ca_file,
       "TLS: certificate verify failed: hostname mismatch"},
      {"name but not the address", {"kivo.test"}, {}, "127.0.0.1", pki.ca_file,
       "TLS: certificate verify failed: IP address mismatch"},
  };
  for (const Case& c : cases) {
    TlsEchoServer server(pki.ca.issue(c.dns, c.ips));
    auto connection = connect_tls(c.host, server.port(), c.ca);
    ASSERT_FALSE(connection) << c.name;
    EXPECT_EQ(connection.error().kind(), Error::Kind::tls) << c.name;
    EXPECT_EQ(connection.error().display(), c.error) << c.name;
  }
}

TEST(WsClientTls, APlainOrSilentServerFailsWithinTheDeadline) {
  Pki pki;
  test_support::WsScriptServer plain([](test_support::WsPeer& peer) {
    peer.send_raw("HTTP/1.1 400 Bad Request\r\n\r\n");
    peer.read_frame(1000);
  });
  auto refused = connect_tls("127.0.0.1", plain.port(), pki.ca_file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::tls);

  // Reads the hello as if it were an HTTP head, and never answers.
  test_support::WsScriptServer silent([](test_support::WsPeer& peer) { peer.read_request(); });
  WsClientOptions options;
  options.connect_timeout = 300ms;
  options.test_ca_file = pki.ca_file;
  const auto start = std::chrono::steady_clock::now();
  auto timed_out = WsClient::connect({true, "127.0.0.1", silent.port(), "/"}, options, {});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), Error::Kind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);  // generous: the machine may be busy
}

}  // namespace
}  // namespace net
