// The protocol reference download and cache against a loopback HTTPS server
// whose certificate comes from a CA made in the test: a small reference of
// the real format, a 404, a slow answer and an oversized body. Never the
// internet, and no check is turned off.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "obs-mcp/docs.hpp"
#include "obs-mcp/tools.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/ws_script.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using obs_mcp::docs::Source;

// A reference in the published format, cut down to one of each kind.
std::string small_reference(const std::string& marker) {
  return Json{{"enums",
               {{{"enumType", "WebSocketOpCode"},
                 {"enumIdentifiers", {{{"enumIdentifier", "Hello"}, {"enumValue", 0}, {"description", "Hello."}}}}}}},
              {"requests",
               {{{"requestType", "GetVersion"},
                 {"category", "general"},
                 {"description", "Gets data about the current plugin and RPC version. " + marker},
                 {"requestFields", Json::array()},
                 {"responseFields", {{{"valueName", "obsVersion"}, {"valueType", "String"}}}}}}},
              {"events",
               {{{"eventType", "ExitStarted"}, {"category", "general"}, {"description", "OBS has begun shutting down."}}}}}
      .dump();
}

struct Reply {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// Serves fixed replies by path over TLS; counts the requests it read.
class HttpsServer {
 public:
  HttpsServer(const test_support::IssuedCertificate& certificate, std::map<std::string, Reply> replies)
      : replies_(std::move(replies)) {
    context_.use_certificate_chain(asio::buffer(certificate.certificate_pem));
    context_.use_private_key(asio::buffer(certificate.private_key_pem), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpsServer() {
    io_.stop();
    thread_.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  struct Exchange {
    explicit Exchange(tcp::socket socket, ssl::context& context) : stream(std::move(socket), context), timer(stream.get_executor()) {}
    ssl::stream<tcp::socket> stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
    asio::steady_timer timer;
  };

  void accept() {
    acceptor_.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
      if (ec) return;
      auto exchange = std::make_shared<Exchange>(std::move(socket), context_);
      exchange->stream.async_handshake(ssl::stream_base::server, [this, exchange](const beast::error_code& e) {
        if (!e) read(exchange);
      });
      accept();
    });
  }

  void read(const std::shared_ptr<Exchange>& exchange) {
    http::async_read(exchange->stream, exchange->buffer, exchange->request,
                     [this, exchange](const beast::error_code& ec, std::size_t) {
                       if (ec) return;
                       ++requests_;
                       const auto it = replies_.find(std::string(exchange->request.target()));
                       const Reply reply = it != replies_.end() ? it->second : Reply{404, "Not Found", 0ms};
                       exchange->response.result(reply.status);
                       exchange->response.body() = reply.body;
                       exchange->response.prepare_payload();
                       exchange->timer.expires_after(reply.delay);
                       exchange->timer.async_wait([exchange](const beast::error_code& e) {
                         if (e) return;
                         http::async_write(exchange->stream, exchange->response,
                                           [exchange](const beast::error_code&, std::size_t) {});
                       });
                     });
  }

  std::map<std::string, Reply> replies_;
  asio::io_context io_;
  ssl::context context_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::string path_of(const std::string& version) {
  return "/obsproject/obs-websocket/" + version + "/docs/generated/protocol.json";
}

struct Rig {
  test_support::TempDir dir;
  test_support::TestCa ca;
  std::filesystem::path ca_file = dir / "ca.pem";
  std::filesystem::path cache = dir / "cache";
  HttpsServer server;

  explicit Rig(std::map<std::string, Reply> replies)
      : server(ca.issue({}, {"127.0.0.1"}), std::move(replies)) {
    test_support::write_text(ca_file, ca.certificate_pem());
  }
  Source source(std::chrono::milliseconds timeout = 10s) const { return {server.base(), ca_file, timeout}; }
};

TEST(ProtocolReference, DownloadedOnceThenReadFromTheCacheFolder) {
  Rig rig({{path_of("5.1.0"), {200, small_reference("five-one"), 0ms}},
           {path_of("master"), {200, small_reference("master"), 0ms}}});
  obs_mcp::docs::ReferenceCache cache(rig.cache, rig.source());
  auto loaded = obs_mcp::docs::load_reference(cache, "5.1.0");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->version, "5.1.0");
  EXPECT_NE((*loaded->document)["requests"][0]["description"].get<std::string>().find("five-one"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(rig.cache / "obs-websocket-protocol-5.1.0.json"));
  ASSERT_TRUE(obs_mcp::docs::load_reference(cache, "5.1.0"));
  EXPECT_EQ(rig.server.requests(), 1) << "the second load comes from memory";

  // A new process (a fresh cache object) reads the file and asks nobody.
  obs_mcp::docs::ReferenceCache next(rig.cache, Source{"https://127.0.0.1:9", rig.ca_file, 2s});
  auto again = obs_mcp::docs::load_reference(next, "5.1.0");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->version, "5.1.0");

  // A version unknown upstream (404) falls back to master; a version that is
  // no version at all asks for master at once.
  auto unknown = obs_mcp::docs::load_reference(cache, "9.9.9");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->version, "master");
  auto odd = obs_mcp::docs::load_reference(cache, "../5.1.0");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->version, "master");
  EXPECT_EQ(rig.server.requests(), 3) << "the 404 and master once; the odd version from memory";
}

TEST(ProtocolReference, FailedDownloadsSayWhyAndFallBackToTheNewestCacheFile) {
  struct Case {
    const char* name;
    Reply reply;
    bool trust = true;
    std::string reason;  // in the failure text
  };
  const Case cases[] = {
      {"untrusted certificate", {200, small_reference("x"), 0ms}, false, "certificate"},
      {"slow answer", {200, small_reference("x"), 5000ms}, true, "Operation timed out"},
      {"5 MiB body", {200, std::string(5u << 20, ' '), 0ms}, true, "Maximum file size exceeded"},
      {"server error", {500, "oops", 0ms}, true, "HTTP status 500"},
      {"not a reference", {200, R"({"requests": []})", 0ms}, true, "the downloaded protocol reference is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({{path_of("5.1.0"), c.reply}});
    Source source = rig.source(1500ms);
    if (!c.trust) source.test_ca_file.reset();  // the system store knows no test CA
    obs_mcp::docs::ReferenceCache cache(rig.cache, source);
    const auto started = std::chrono::steady_clock::now();
    auto loaded = obs_mcp::docs::load_reference(cache, "5.1.0");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find(c.reason), std::string::npos) << loaded.error();
    EXPECT_FALSE(std::filesystem::exists(rig.cache / "obs-websocket-protocol-5.1.0.json")) << "a failure was cached";

    // With an older reference in the folder, that one serves instead.
    test_support::write_text(rig.cache / "obs-websocket-protocol-5.0.1.json", small_reference("older"));
    obs_mcp::docs::ReferenceCache fresh(rig.cache, source);
    auto fallback = obs_mcp::docs::load_reference(fresh, "5.1.0");
    if (std::string(c.name) == "not a reference") {
      EXPECT_FALSE(fallback) << "an invalid download is a failure of its own";
    } else {
      ASSERT_TRUE(fallback) << fallback.error();
      EXPECT_EQ(fallback->version, "5.0.1");
    }
  }
}

// obs_api reads the reference of the obs-websocket version OBS announced and
// tells which requests this OBS offers.
TEST(ProtocolReference, ObsApiSearchesTheReferenceOfTheConnectedVersion) {
  Rig rig({{path_of("5.9.9"), {200, small_reference("announced"), 0ms}}});
  test_support::WsScriptServer obs([](test_support::WsPeer& peer) {
    if (!peer.handshake()) return;  // announces obs-websocket 5.9.9
    peer.serve([](const Json& d) {
      if (d["requestType"] == "GetVersion") {
        return test_support::ok_response(d, {{"obsWebSocketVersion", "5.9.9"}, {"availableRequests", {"GetVersion"}}});
      }
      return test_support::ok_response(d, Json::object());
    });
  });
  test_support::DataFolder data;
  test_support::ScopedEnv url{"KIVO_OBS_URL", std::nullopt};
  test_support::ScopedEnv password{"KIVO_OBS_PASSWORD", std::nullopt};
  data.write("obs.json", Json{{"url", obs.url()}, {"password", ""}}.dump());
  obs_mcp::session::Session session(data / "obs-mcp.json", rig.source());
  auto call = [&](Json arguments) {
    auto out = obs_mcp::tools::call_tool(session, "obs_api", std::move(arguments));
    return out.value_or(core::mcp::ToolOutput::error("no output"));
  };

  const auto named = call({{"name", "getversion"}});
  ASSERT_FALSE(named.is_error) << named.text();
  const Json details = Json::parse(named.text());
  EXPECT_EQ(details["name"], "GetVersion");
  EXPECT_EQ(details["kind"], "request");
  EXPECT_EQ(details["availableOnThisServer"], true);
  EXPECT_EQ(details["reference"], "obs-websocket 5.9.9");
  EXPECT_NE(details["description"].get<std::string>().find("announced"), std::string::npos);

  const auto searched = call({{"search", "plugin VERSION"}});
  ASSERT_FALSE(searched.is_error) << searched.text();
  const Json found = Json::parse(searched.text());
  ASSERT_FALSE(found["results"].empty()) << found.dump();
  EXPECT_EQ(found["results"][0]["name"], "GetVersion");

  const auto missing = call({{"name", "NoSuchRequest"}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text(), "NoSuchRequest is not in the reference. Search with {\"search\": \"keywords\"}.");

  const Json overview = Json::parse(call(Json::object()).text());
  EXPECT_EQ(overview["categories"]["general"], 2) << overview.dump();
  EXPECT_EQ(overview["core"].size(), 10u);
  EXPECT_EQ(rig.server.requests(), 1) << "the reference is fetched once";
}

}  // namespace
