// Model installs against a scripted hub on loopback over verified HTTPS:
// fresh installs, resume after a cut, the hub's own file descriptions,
// redirects, the hub's error answers, stalls, an untrusted certificate and
// cancellation while downloading and while checking.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <condition_variable>
#include <fstream>
#include <random>
#include <thread>

#include "captions/hub_server.hpp"
#include "captions/models.hpp"
#include "captions/translate.hpp"
#include "core/blocking.hpp"
#include "support/temp_dir.hpp"

namespace captions {
namespace {

using captions_test::HubAnswer;
using captions_test::HubRequest;
using captions_test::HubServer;
using namespace std::chrono_literals;

std::string digest_hex(const EVP_MD* md, const std::string& prefix, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  EVP_DigestFinal_ex(ctx, out, &n);
  EVP_MD_CTX_free(ctx);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    hex.push_back(digits[out[i] >> 4]);
    hex.push_back(digits[out[i] & 15]);
  }
  return hex;
}
std::string sha256(const std::string& bytes) { return digest_hex(EVP_sha256(), "", bytes); }
std::string git_blob(const std::string& bytes) {
  return digest_hex(EVP_sha1(), "blob " + std::to_string(bytes.size()) + std::string(1, '\0'), bytes);
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Signals once the hub has sent what it was told to, for tests that must act
// while a transfer hangs.
struct Signal {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
  void notify() {
    std::lock_guard lock(m);
    set = true;
    cv.notify_all();
  }
  bool wait(std::chrono::seconds limit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return set; });
  }
};

// The hub's two files: a small one kept in git, described by the hub, and a
// large-file-store one whose digest the catalog holds.
struct HubFiles {
  std::string config = R"({"model_type": "whisper"})";
  std::string weights = random_bytes(300'000, 4);
};

struct InstallTest : ::testing::Test {
  test_support::TempDir dir;
  test_support::TestCa ca;
  HubFiles files;
  // The hub's first say on a request (nothing: the plain hub). Swapped by the
  // test while server threads may still hold an earlier one.
  struct Script {
    using Fn = std::function<std::optional<HubAnswer>(const HubRequest&)>;
    std::mutex mutex;
    Fn fn;
    Script& operator=(Fn f) {
      std::lock_guard lock(mutex);
      fn = std::move(f);
      return *this;
    }
    Fn get() {
      std::lock_guard lock(mutex);
      return fn;
    }
  } script;
  Signal never, sent;  // outlive the server's threads, which may wait on them
  std::unique_ptr<HubServer> server;
  models::Hub hub;

  void SetUp() override {
    std::ofstream(dir / "ca.pem") << ca.certificate_pem();
    server = std::make_unique<HubServer>(ca, [this](const HubRequest& r) { return answer(r); });
    hub = hub_for(*server, dir / "ca.pem");
  }

  static models::Hub hub_for(const HubServer& server, const std::filesystem::path& ca_file) {
    models::Hub h;
    h.host = "hub.test";
    h.main_domain = "hub.test";
    h.short_domain = "hf.test";
    h.ca_file = ca_file;
    for (const auto& name : captions_test::kHubNames)
      h.connect_to.push_back(name + ":443:127.0.0.1:" + std::to_string(server.port()));
    h.connect_timeout = 10s;
    h.head_timeout = 20s;
    h.stall_timeout = 20s;
    return h;
  }

  // Serves the files at /m/<name>, honouring Range; HEAD describes them.
  HubAnswer answer(const HubRequest& r) {
    if (auto say = script.get()) {
      if (auto a = say(r)) return std::move(*a);
    }
    const std::string* body = r.target == "/m/config.json"        ? &files.config
                              : r.target == "/m/model.safetensors" ? &files.weights
                                                                   : nullptr;
    if (body == nullptr) return {.status = 404};
    HubAnswer a;
    if (r.method == "HEAD") {
      if (body == &files.config) {
        a.headers = {{"ETag", "\"" + git_blob(*body) + "\""}};
      } else {
        a.headers = {{"X-Linked-Size", std::to_string(body->size())}, {"X-Linked-Etag", "\"" + sha256(*body) + "\""}};
      }
      a.content_length = body->size();
      return a;
    }
    if (r.range && r.range->starts_with("bytes=") && r.range->ends_with("-")) {
      const auto from = std::stoull(r.range->substr(6));
      if (from >= body->size()) return {.status = 416};
      a.status = 206;
      a.headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body->size() - 1) + "/" +
                                          std::to_string(body->size())}};
      a.body = body->substr(from);
      return a;
    }
    a.body = *body;
    return a;
  }

  std::vector<models::ModelFile> catalog() const {
    return {{"config.json", "", 0}, {"model.safetensors", sha256(files.weights), files.weights.size()}};
  }

  core::Status install(const core::blocking::CancelToken& cancel = {},
                       std::shared_ptr<core::blocking::JobState> job = core::blocking::JobState::create()) {
    const auto list = catalog();
    return models::install_model(
        hub, dir / "model", list, [](const models::ModelFile& f) { return "https://hub.test/m/" + f.name; },
        "Hugging Face", *job, cancel);
  }

  core::Status download(const std::string& address, const std::filesystem::path& part, std::uint64_t size,
                        const core::blocking::CancelToken& cancel = {}) {
    return models::download_file(hub, address, part, size, {}, cancel);
  }

  std::filesystem::path part() const { return dir / "model" / "model.safetensors.part"; }
};

TEST_F(InstallTest, InstallsCheckedFilesAndResumesAfterACut) {
  // The first body is cut after 100,000 bytes: the part stays for a resume.
  bool cut = false;
  script = [&](const HubRequest& r) -> std::optional<HubAnswer> {
    if (r.method == "GET" && r.target == "/m/model.safetensors" && !cut) {
      cut = true;
      return HubAnswer{.body = files.weights, .cut_after = 100'000};
    }
    return std::nullopt;
  };
  auto first = install();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("The download stopped: ")) << first.error();
  EXPECT_EQ(std::filesystem::file_size(part()), 100'000u);
  EXPECT_EQ(read_file(dir / "model" / "config.json"), files.config);  // the small file was finished

  auto job = core::blocking::JobState::create();
  auto second = install({}, job);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_file(dir / "model" / "model.safetensors"), files.weights);
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_EQ(job->lock()->text, "Installed");
  EXPECT_EQ(job->lock()->fraction, 1.0f);

  const auto requests = server->requests();
  std::vector<std::string> seen;
  for (const auto& r : requests) seen.push_back(r.method + " " + r.target + (r.range ? " " + *r.range : ""));
  // The model file's size and digest come from the catalog: only the config
  // is described first. The config is fetched once, the weights resumed.
  EXPECT_EQ(seen, (std::vector<std::string>{"HEAD /m/config.json", "GET /m/config.json", "GET /m/model.safetensors",
                                            "GET /m/model.safetensors bytes=100000-"}));

  // Everything present: "Installed" at once, without the network.
  auto again = install();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(server->requests().size(), requests.size());
}

TEST_F(InstallTest, ChecksumsAndHubDescriptions) {
  // A served file that differs from the catalog's digest is removed.
  auto mismatch = models::install_model(
      hub, dir / "model", std::vector<models::ModelFile>{{"model.safetensors", sha256("other"), files.weights.size()}},
      [](const models::ModelFile& f) { return "https://hub.test/m/" + f.name; }, "Hugging Face",
      *core::blocking::JobState::create(), {});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "model.safetensors does not match the expected checksum. Download it again.");
  EXPECT_FALSE(std::filesystem::exists(part()));

  // An upper-case digest in the catalog is a mismatch too.
  std::string upper = sha256(files.weights);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto cased = models::install_model(
      hub, dir / "model", std::vector<models::ModelFile>{{"model.safetensors", upper, files.weights.size()}},
      [](const models::ModelFile& f) { return "https://hub.test/m/" + f.name; }, "Hugging Face",
      *core::blocking::JobState::create(), {});
  ASSERT_FALSE(cased);
  EXPECT_EQ(cased.error(), "model.safetensors does not match the expected checksum. Download it again.");

  // The hub's description: a large-file answer, a git answer, and neither.
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;
  } cases[] = {
      {{{"X-Linked-Size", std::to_string(files.weights.size())}, {"X-Linked-Etag", "\"" + sha256(files.weights) + "\""}}, ""},
      {{{"ETag", "\"" + git_blob(files.weights) + "\""}}, ""},
      {{{"ETag", "\"not-a-digest\""}}, "Hugging Face gave no size and checksum for model.safetensors."},
      {{}, "Hugging Face gave no size and checksum for model.safetensors."},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "model");
    script = [&](const HubRequest& r) -> std::optional<HubAnswer> {
      if (r.method == "HEAD") return HubAnswer{.headers = c.headers, .content_length = files.weights.size()};
      return std::nullopt;
    };
    auto result = models::install_model(
        hub, dir / "model", std::vector<models::ModelFile>{{"model.safetensors", "", 0}},
        [](const models::ModelFile& f) { return "https://hub.test/m/" + f.name; }, "Hugging Face",
        *core::blocking::JobState::create(), {});
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_file(dir / "model" / "model.safetensors"), files.weights);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(InstallTest, HubAnswersAndPartFiles) {
  const std::string address = "https://hub.test/m/model.safetensors";
  const auto size = files.weights.size();
  std::filesystem::create_directories(dir / "model");

  // Not there.
  auto missing = download("https://hub.test/m/none", dir / "none.part", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Hugging Face answered HTTP 404 for https://hub.test/m/none.");

  // A part larger than the file is dropped and fetched again without Range.
  test_support::write_text(part(), std::string(size + 5, 'x'));
  ASSERT_TRUE(download(address, part(), size));
  EXPECT_EQ(read_file(part()), files.weights);
  EXPECT_FALSE(server->requests().back().range);

  // A complete part sends nothing.
  const auto count = server->requests().size();
  ASSERT_TRUE(download(address, part(), size));
  EXPECT_EQ(server->requests().size(), count);

  // A server that ignores the range starts the file again.
  test_support::write_text(part(), std::string(1000, 'x'));
  script = [&](const HubRequest&) -> std::optional<HubAnswer> { return HubAnswer{.body = files.weights}; };
  ASSERT_TRUE(download(address, part(), size));
  EXPECT_EQ(server->requests().back().range, "bytes=1000-");
  EXPECT_EQ(read_file(part()), files.weights);

  // Range not satisfiable: the part is removed.
  test_support::write_text(part(), std::string(1000, 'x'));
  script = [&](const HubRequest&) -> std::optional<HubAnswer> { return HubAnswer{.status = 416}; };
  auto unsatisfiable = download(address, part(), size);
  ASSERT_FALSE(unsatisfiable);
  EXPECT_EQ(unsatisfiable.error(), "The partial download did not match and was removed. Download it again.");
  EXPECT_FALSE(std::filesystem::exists(part()));

  // One byte more than expected: removed.
  script = [&](const HubRequest&) -> std::optional<HubAnswer> { return HubAnswer{.body = files.weights + "!"}; };
  auto more = download(address, part(), size);
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), "Hugging Face sent more data than expected.");
  EXPECT_FALSE(std::filesystem::exists(part()));

  // A body that ends early: kept, with the sizes in the message.
  script = [&](const HubRequest&) -> std::optional<HubAnswer> { return HubAnswer{.body = files.weights.substr(0, 120'000)}; };
  auto early = download(address, part(), size);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "The download ended early at 0.1 MB of 0.3 MB. Click Resume to continue.");
  EXPECT_EQ(std::filesystem::file_size(part()), 120'000u);
}

TEST_F(InstallTest, RedirectRules) {
  const std::uint64_t size = files.config.size();
  const struct {
    const char* name;
    std::vector<std::string> locations;  // one per hop, from /start on
    std::string error;                   // empty: the file arrives
  } cases[] = {
      {"five hops on the same host", {"/h1", "/h2", "/h3", "/h4", "/h5"}, ""},
      {"a sixth hop", {"/h1", "/h2", "/h3", "/h4", "/h5", "/h6"}, "Hugging Face sent too many redirects."},
      {"a subdomain and the short domain", {"https://cdn.hub.test/h1", "https://HF.test/h2"}, ""},
      {"another host", {"https://evil.test/m/config.json"},
       "The download was sent away from Hugging Face, to https://evil.test/m/config.json. It was stopped."},
      {"a look-alike host", {"https://evilhub.test/x"},
       "The download was sent away from Hugging Face, to https://evilhub.test/x. It was stopped."},
      {"a network path", {"//evil.test/x"}, "The download was sent away from Hugging Face, to //evil.test/x. It was stopped."},
      {"plain http", {"http://hub.test/x"}, "The download was sent away from Hugging Face, to http://hub.test/x. It was stopped."},
      {"a port", {"https://hub.test:8443/x"},
       "The download was sent away from Hugging Face, to https://hub.test:8443/x. It was stopped."},
      {"user information", {"https://me@hub.test/x"},
       "The download was sent away from Hugging Face, to https://me@hub.test/x. It was stopped."},
      {"no target", {""}, "Hugging Face sent a redirect without a target."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script = [&](const HubRequest& r) -> std::optional<HubAnswer> {
      // /start answers the first location, /h<k> the (k+1)th; the last hop's target serves the file.
      std::size_t hop = r.target == "/start" ? 0 : r.target.starts_with("/h") ? std::stoul(r.target.substr(2)) : 99;
      if (hop < c.locations.size()) {
        HubAnswer a{.status = 302};
        if (!c.locations[hop].empty()) a.headers = {{"Location", c.locations[hop]}};
        return a;
      }
      return HubAnswer{.body = files.config};
    };
    const auto part = dir / "config.part";
    std::filesystem::remove(part);
    auto result = download("https://hub.test/start", part, size);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_file(part), files.config);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The Range header goes along on every hop.
  test_support::write_text(dir / "config.part", files.config.substr(0, 5));
  script = [&](const HubRequest& r) -> std::optional<HubAnswer> {
    if (r.target == "/start") return HubAnswer{.status = 302, .headers = {{"Location", "/m/config.json"}}};
    return std::nullopt;
  };
  ASSERT_TRUE(download("https://hub.test/start", dir / "config.part", size));
  const auto requests = server->requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].range, "bytes=5-");
  EXPECT_EQ(requests.back().range, "bytes=5-");
  EXPECT_EQ(read_file(dir / "config.part"), files.config);
}

TEST_F(InstallTest, StallsUntrustedPeersAndCancellation) {
  const std::string address = "https://hub.test/m/model.safetensors";
  const auto size = files.weights.size();
  std::filesystem::create_directories(dir / "model");

  // A body that stops coming: the stall rule ends it, the part stays.
  hub.stall_timeout = 1s;
  script = [&](const HubRequest&) -> std::optional<HubAnswer> {
    return HubAnswer{.body = files.weights, .cut_after = 50'000, .stall = true};
  };
  auto stalled = download(address, part(), size);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "The download stalled. Click Resume to continue.");
  EXPECT_EQ(std::filesystem::file_size(part()), 50'000u);

  // A head that never comes: the head time-out.
  hub.head_timeout = 1s;
  script = [&](const HubRequest&) -> std::optional<HubAnswer> {
    never.wait(30s);
    return HubAnswer{.status = 404};
  };
  auto silent = download(address, part(), size);
  never.notify();
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "The download failed: no answer within 1 s");
  hub.head_timeout = 20s;

  // Cancelled mid-body: "cancelled" within the wait, the part kept.
  hub.stall_timeout = 60s;
  script = [&](const HubRequest& r) -> std::optional<HubAnswer> {
    if (r.method != "GET" || r.target != "/m/model.safetensors") return std::nullopt;
    return HubAnswer{.body = files.weights, .cut_after = 150'000, .stall = true, .after_send = [&] { sent.notify(); }};
  };
  core::blocking::CancelToken cancel;
  std::thread canceller([&] {
    if (sent.wait(30s)) cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = install(cancel);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(core::is_cancelled(cancelled.error())) << cancelled.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(std::filesystem::exists(part()));

  // Cancelled while checking: the complete part stays and is not fetched again.
  script = nullptr;
  test_support::write_text(part(), files.weights);
  core::blocking::CancelToken checking;
  checking.cancel();
  auto during_check = install(checking);
  ASSERT_FALSE(during_check);
  EXPECT_TRUE(core::is_cancelled(during_check.error()));
  EXPECT_EQ(std::filesystem::file_size(part()), size);
  const auto before = server->requests().size();
  ASSERT_TRUE(install());
  for (std::size_t i = before; i < server->requests().size(); ++i)
    EXPECT_NE(server->requests()[i].target, "/m/model.safetensors");

  // A certificate from an authority the client does not trust.
  test_support::TestCa stranger("Stranger CA");
  HubServer untrusted(stranger, [&](const HubRequest&) { return HubAnswer{.body = files.config}; });
  auto failed = models::download_file(hub_for(untrusted, dir / "ca.pem"), "https://hub.test/m/config.json",
                                      dir / "x.part", files.config.size(), {}, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("The download failed: ")) << failed.error();
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST(ModelCatalog, AddressesSizesAndHosts) {
  models::Hub hub;
  const auto model = models::find_whisper_model("base.en");
  ASSERT_TRUE(model);
  EXPECT_EQ(models::whisper_file_url(hub, *model, model->files[2]),
            "https://huggingface.co/openai/whisper-base.en/resolve/" + model->revision + "/model.safetensors");
  EXPECT_FALSE(models::find_whisper_model("Base.en"));
  EXPECT_EQ(models::whisper_catalog().size(), 6u);

  const std::pair<std::uint64_t, const char*> sizes[] = {
      {9'999'999, "10.0 MB"}, {10'000'000, "10 MB"}, {999'999'999, "1000 MB"}, {1'000'000'000, "1.0 GB"}, {2'400'000, "2.4 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(models::size_text(bytes), text) << bytes;

  const std::pair<const char*, std::optional<std::string>> hosts[] = {
      {"https://hf.co/x", "hf.co"}, {"https://hf.co", "hf.co"}, {"https://hf.co?x", "hf.co"},
      {"http://hf.co/x", std::nullopt}, {"https://hf.co:443/x", std::nullopt}, {"https://a@hf.co/x", std::nullopt},
      {"https:///x", std::nullopt}};
  for (const auto& [address, host] : hosts) EXPECT_EQ(models::host_of(address), host) << address;
}

TEST(ModelCatalog, InstalledStateAndBytesOnDisk) {
  test_support::TempDir dir;
  const auto model = *models::find_whisper_model("tiny.en");
  const auto folder = models::whisper_folder(model, dir.path());
  EXPECT_EQ(folder, dir / "whisper-tiny.en");
  EXPECT_FALSE(models::whisper_model_installed(model, dir.path()));
  test_support::write_text(folder / "config.json", std::string(model.files[0].size, 'c'));
  test_support::write_text(folder / "tokenizer.json", std::string(model.files[1].size, 't'));
  test_support::write_text(folder / "model.safetensors.part", std::string(1000, 'w'));
  EXPECT_FALSE(models::whisper_model_installed(model, dir.path()));
  EXPECT_EQ(models::whisper_downloaded_bytes(model, dir.path()), model.files[0].size + model.files[1].size + 1000);
  // A file of another size is not installed.
  test_support::write_text(folder / "model.safetensors", "short");
  EXPECT_FALSE(models::whisper_model_installed(model, dir.path()));

  models::ModelStates states;
  models::refresh_model_states(states, dir.path());
  EXPECT_EQ(states.whisper.size(), 6u);
  EXPECT_EQ(states.translation.size(), 4u);
  EXPECT_FALSE(states.whisper[0].installed);
  EXPECT_GT(states.whisper[0].downloaded, 0u);
}

}  // namespace
}  // namespace captions
