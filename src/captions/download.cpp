// The model downloads over HTTPS with libcurl: https only, TLS always
// verified, redirects judged here (never followed by curl), resumed with Range.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "captions/models.hpp"
#include "core/partial_files.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace captions::models {
namespace {

using Clock = std::chrono::steady_clock;
using core::blocking::ChunkMessage;

struct Head {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};
using HeadMessage = std::expected<Head, std::string>;

struct Request {
  std::string url;
  std::optional<std::uint64_t> range_from;
  bool head_only = false;
  std::chrono::milliseconds body_timeout{0};
};

// One request on a detached worker thread that owns everything it uses: it
// hands the answer's head over one channel and the body pieces over another,
// and gives up when its owner sets `stop` or stops listening.
struct Transfer {
  Hub hub;
  Request request;
  core::blocking::Sender<HeadMessage> head_tx;
  core::blocking::Sender<ChunkMessage> body_tx;
  std::shared_ptr<std::atomic<bool>> stop;
  Head head;
  bool head_sent = false;
  bool body_timed_out = false;
  bool receiver_gone = false;
  Clock::time_point head_at;

  void send_head() {
    if (head_sent) return;
    head_sent = true;
    head_at = Clock::now();
    if (!head_tx.send(head)) receiver_gone = true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.head = {};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) t.head.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    // A 1xx answer is followed by the real one.
    if (t.head.status >= 200 || t.head.status == 0) t.send_head();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.head.headers.emplace_back(core::text::ascii_lower(core::text::trim(line.substr(0, colon))),
                                std::string(core::text::trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.send_head();
  if (t.stop->load() || t.receiver_gone) return 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (!t.body_tx.send(core::blocking::Chunk(bytes, bytes + size * count))) return 0;
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.stop->load()) return 1;
  if (t.head_sent && t.request.body_timeout.count() > 0 && Clock::now() - t.head_at > t.request.body_timeout) {
    t.body_timed_out = true;
    return 1;
  }
  return 0;
}

void run_transfer(std::shared_ptr<Transfer> t) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::string failure;
  if (easy == nullptr) {
    failure = "the HTTP client could not start";
  } else {
    curl_easy_setopt(easy, CURLOPT_URL, t->request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->hub.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "kivo-tools");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    if (t->hub.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, t->hub.ca_file->c_str());
    if (!t->hub.connect_to.empty()) {
      for (const auto& entry : t->hub.connect_to) connect_to = curl_slist_append(connect_to, entry.c_str());
      curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
      curl_easy_setopt(easy, CURLOPT_PROXY, "");  // the test map is the route
    }
    if (t->request.range_from) {
      const std::string range = "Range: bytes=" + std::to_string(*t->request.range_from) + "-";
      headers = curl_slist_append(headers, range.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    }
    if (t->request.head_only) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(easy);
    if (rc != CURLE_OK) {
      if (t->body_timed_out) {
        failure = "the body did not arrive within " + std::to_string(t->request.body_timeout.count() / 1000) + " s";
      } else {
        failure = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
      }
    }
  }
  if (failure.empty()) {
    t->send_head();
    t->body_tx.send(core::blocking::Chunk{});
  } else if (!t->head_sent) {
    t->head_sent = true;
    t->head_tx.send(std::unexpected(failure));
  } else {
    t->body_tx.send(std::unexpected(failure));
  }
  curl_slist_free_all(headers);
  curl_slist_free_all(connect_to);
  if (easy != nullptr) curl_easy_cleanup(easy);
}

// The owner's side of one request: the worker stops when this goes away.
struct Started {
  Started(core::blocking::Receiver<HeadMessage> h, core::blocking::Receiver<ChunkMessage> b,
          std::shared_ptr<std::atomic<bool>> s)
      : head(std::move(h)), body(std::move(b)), stop(std::move(s)) {}
  Started(Started&&) = default;
  ~Started() {
    if (stop) stop->store(true);
  }
  core::blocking::Receiver<HeadMessage> head;
  core::blocking::Receiver<ChunkMessage> body;
  std::shared_ptr<std::atomic<bool>> stop;
};

Started start(const Hub& hub, Request request) {
  auto [head_tx, head_rx] = core::blocking::make_channel<HeadMessage>();
  // A few pieces in flight; the worker waits while the file is written.
  auto [body_tx, body_rx] = core::blocking::make_channel<ChunkMessage>(64);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto transfer = std::make_shared<Transfer>(Transfer{.hub = hub,
                                                      .request = std::move(request),
                                                      .head_tx = std::move(head_tx),
                                                      .body_tx = std::move(body_tx),
                                                      .stop = stop,
                                                      .head = {},
                                                      .head_at = {}});
  std::thread(run_transfer, std::move(transfer)).detach();
  return Started{std::move(head_rx), std::move(body_rx), std::move(stop)};
}

enum class Waited { head, failed, cancelled, timed_out };

// Waits for the answer's head in 200 ms slices, watching the token.
Waited wait_head(Started& started, const Hub& hub, Clock::time_point since, const core::blocking::CancelToken& cancel,
                 HeadMessage& out) {
  const auto deadline = since + hub.head_timeout;
  for (;;) {
    if (cancel.is_cancelled()) return Waited::cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return Waited::timed_out;
    auto got = started.head.recv_until(std::min(deadline, now + std::chrono::milliseconds(200)));
    if (got) {
      out = std::move(*got);
      return out ? Waited::head : Waited::failed;
    }
    if (got.error() == core::blocking::RecvError::disconnected) {
      out = std::unexpected(std::string("the request stopped"));
      return Waited::failed;
    }
  }
}

bool hub_domain(const Hub& hub, std::string host) {
  host = core::text::ascii_lower(host);
  for (const std::string& domain : {hub.main_domain, hub.short_domain}) {
    if (host == domain || (host.size() > domain.size() && host.ends_with("." + domain))) return true;
  }
  return false;
}

bool plain_header_value(const std::string& value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 32 && u <= 126) || u == '\t';
  });
}

core::Status write_all(std::FILE* file, const core::blocking::Chunk& piece, const Path& part) {
  if (std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
    const std::error_code ec(errno, std::generic_category());
    return core::fail(part.string() + ": " + platform::files::message(ec));
  }
  return {};
}

std::string lower_hex_or_empty(std::string value, std::size_t length) {
  if (value.starts_with("W/")) value = value.substr(2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  value = core::text::ascii_lower(value);
  if (value.size() != length || !std::all_of(value.begin(), value.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return {};
  return value;
}

std::optional<std::uint64_t> parse_size(const std::string* value) {
  if (value == nullptr || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

core::Result<HubDescription> describe_file(const Hub& hub, const std::string& address, const std::string& name,
                                           const core::blocking::CancelToken& cancel) {
  const auto since = Clock::now();
  Started started = start(hub, Request{address, std::nullopt, true, {}});
  HeadMessage head;
  switch (wait_head(started, hub, since, cancel, head)) {
    case Waited::cancelled:
      return core::cancelled();
    case Waited::timed_out:
      return core::fail("The download failed: no answer within " + std::to_string(hub.head_timeout.count() / 1000) + " s");
    case Waited::failed:
      return core::fail("The download failed: " + head.error());
    case Waited::head:
      break;
  }
  if (head->status >= 400) return core::fail("Hugging Face answered HTTP " + std::to_string(head->status) + " for " + address + ".");
  HubDescription d;
  const auto linked_size = parse_size(head->header("x-linked-size"));
  const auto* linked_etag = head->header("x-linked-etag");
  if (linked_size && linked_etag && !lower_hex_or_empty(*linked_etag, 64).empty()) {
    d.size = *linked_size;
    d.kind = HubDescription::Digest::sha256;
    d.digest = lower_hex_or_empty(*linked_etag, 64);
    return d;
  }
  const auto length = parse_size(head->header("content-length"));
  const auto* etag = head->header("etag");
  if (head->status < 300 && length && etag && !lower_hex_or_empty(*etag, 40).empty()) {
    d.size = *length;
    d.kind = HubDescription::Digest::git_blob_sha1;
    d.digest = lower_hex_or_empty(*etag, 40);
    return d;
  }
  return core::fail("Hugging Face gave no size and checksum for " + name + ".");
}

core::Status download_file(const Hub& hub, const std::string& address, const Path& part, std::uint64_t expected_size,
                           const ProgressContext& context, const core::blocking::CancelToken& cancel) {
  std::uint64_t offset = 0;
  {
    std::error_code ec;
    const auto status = std::filesystem::status(part, ec);
    if (!ec && std::filesystem::exists(status)) {
      const auto size = std::filesystem::file_size(part, ec);
      if (!ec && size <= expected_size) {
        offset = size;
      } else if (!ec) {
        std::error_code removed;
        std::filesystem::remove(part, removed);
        if (removed) return core::fail(platform::files::message(removed));
      }
    }
  }
  if (offset == expected_size) return {};
  if (context.job != nullptr) {
    const double fraction = context.total == 0 ? 0.0 : (static_cast<double>(context.done) + 0.95 * static_cast<double>(offset)) / static_cast<double>(context.total);
    context.job->set_progress(static_cast<float>(fraction), "Connecting to " + context.source_name);
  }
  const auto body_timeout = hub.body_timeout + std::chrono::seconds((expected_size - offset) / 32768);

  std::string current = address;
  int redirects = 0;
  std::optional<Started> started;
  long status = 0;
  for (;;) {
    const auto since = Clock::now();
    started.reset();
    started.emplace(start(hub, Request{current, offset > 0 ? std::optional(offset) : std::nullopt, false, body_timeout}));
    HeadMessage head;
    switch (wait_head(*started, hub, since, cancel, head)) {
      case Waited::cancelled:
        return core::cancelled();
      case Waited::timed_out:
        return core::fail("The download failed: no answer within " + std::to_string(hub.head_timeout.count() / 1000) + " s");
      case Waited::failed:
        return core::fail("The download failed: " + head.error());
      case Waited::head:
        break;
    }
    status = head->status;
    if (status >= 300 && status <= 399) {
      if (++redirects > 5) return core::fail("Hugging Face sent too many redirects.");
      const std::string* location = head->header("location");
      if (location == nullptr || !plain_header_value(*location)) return core::fail("Hugging Face sent a redirect without a target.");
      std::string next;
      if (location->starts_with("/") && !location->starts_with("//")) {
        const auto host = host_of(current);
        if (!host) return core::fail("bad redirect source");
        next = "https://" + *host + *location;
      } else {
        next = *location;
      }
      const auto host = host_of(next);
      if (!host || !hub_domain(hub, *host))
        return core::fail("The download was sent away from Hugging Face, to " + next + ". It was stopped.");
      current = std::move(next);
      continue;
    }
    if (status == 416) {
      core::download::remove_partial(part);
      return core::fail("The partial download did not match and was removed. Download it again.");
    }
    if (status >= 400) return core::fail("Hugging Face answered HTTP " + std::to_string(status) + " for " + current + ".");
    if (status != 206) offset = 0;
    break;
  }

  report_file_progress(context, offset);
  std::FILE* file = std::fopen(part.c_str(), status == 206 ? "ab" : "wb");
  if (file == nullptr) {
    const std::error_code ec(errno, std::generic_category());
    return core::fail(part.string() + ": " + platform::files::message(ec));
  }
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f != nullptr) std::fclose(f);
    }
  } closer{file};

  std::uint64_t written = offset, reported = offset;
  for (;;) {
    auto next = core::blocking::next_chunk(started->body, hub.stall_timeout, cancel);
    switch (next.kind) {
      case core::blocking::ChunkOutcome::Kind::cancelled:
        return core::cancelled();
      case core::blocking::ChunkOutcome::Kind::timed_out:
        return core::fail("The download stalled. Click Resume to continue.");
      case core::blocking::ChunkOutcome::Kind::error:
        return core::fail("The download stopped: " + next.error);
      case core::blocking::ChunkOutcome::Kind::chunk: {
        if (written + next.data.size() > expected_size) {
          std::fclose(file);
          file = nullptr;
          core::download::remove_partial(part);
          return core::fail("Hugging Face sent more data than expected.");
        }
        if (auto ok = write_all(file, next.data, part); !ok) return ok;
        written += next.data.size();
        if (written - reported >= (1u << 20)) {
          report_file_progress(context, written);
          reported = written;
        }
        break;
      }
      case core::blocking::ChunkOutcome::Kind::end:
        if (std::fflush(file) != 0) {
          const std::error_code ec(errno, std::generic_category());
          return core::fail(part.string() + ": " + platform::files::message(ec));
        }
        if (written == expected_size) {
          report_file_progress(context, expected_size);
          return {};
        }
        return core::fail("The download ended early at " + size_text(written) + " of " + size_text(expected_size) +
                          ". Click Resume to continue.");
    }
  }
}

}  // namespace captions::models
