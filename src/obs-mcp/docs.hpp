// The obs-websocket protocol reference: the machine-readable document the
// obs-websocket project publishes for each version, downloaded once per
// version over HTTPS, kept in the settings folder's "cache" and in memory,
// and turned into searchable topics.
//
// Threads: tool calls share one `ReferenceCache`; its lock guards only the
// in-memory map and is never held for file access or a download. The other
// functions are pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace obs_mcp::docs {

using Json = nlohmann::json;
using Document = std::shared_ptr<const Json>;

inline constexpr std::string_view kReferenceBase = "https://raw.githubusercontent.com";
inline constexpr std::string_view kReferenceRepository = "/obsproject/obs-websocket";
inline constexpr std::uint64_t kMaxReferenceBytes = 4u << 20;
inline constexpr std::chrono::seconds kDownloadTimeout{15};
inline constexpr std::chrono::seconds kMasterMaxAge{604800};

// Where the reference is fetched from; tests point it at a loopback server
// with their own CA (never by turning checks off).
struct Source {
  std::string base = std::string(kReferenceBase);
  std::optional<std::filesystem::path> test_ca_file;
  std::chrono::milliseconds timeout = kDownloadTimeout;
};

struct LoadedReference {
  std::string version;  // of the reference in use, "master" or digits and dots
  Document document;
};

class ReferenceCache {
 public:
  explicit ReferenceCache(std::filesystem::path folder, Source source = {});
  const std::filesystem::path& folder() const { return folder_; }
  const Source& source() const { return source_; }

  std::optional<Document> find(const std::string& version) const;
  void store(const std::string& version, Document document);

 private:
  std::filesystem::path folder_;
  Source source_;
  mutable std::mutex mutex_;
  std::map<std::string, Document> loaded_;
};

// The reference for the version OBS announced (nullopt or a text not made of
// digits and dots: "master"): from memory, the cache file, a download, the
// "master" reference when the version is unknown upstream, or the newest
// valid cache file; else the failure sentence.
core::Result<LoadedReference> load_reference(ReferenceCache& cache, const std::optional<std::string>& version);

// The document when `bytes` are one JSON object with "requests" and "events" lists.
std::optional<Document> parse_reference(std::string_view bytes);

// One GET of the version's protocol.json (15 s in all, body at most 4 MiB).
struct Download {
  enum class Kind { body, not_found, failure };
  Kind kind = Kind::failure;
  std::string text;  // the body, or the client's error text
};
Download download_reference(const Source& source, std::string_view version);

// The most recently written valid cache file of `folder`.
std::optional<LoadedReference> newest_cached_reference(const std::filesystem::path& folder);

struct ReferenceEntry {
  std::vector<std::string_view> keywords;
  std::string_view kind;  // "request", "event", "enum", "core"
  std::string_view name;
  std::string_view category;
  std::string_view description;
  const Json* source = nullptr;  // into the document; null for the built-in topics
};

// Requests, events, enums of `document` (may be null), then the ten built-in topics.
std::vector<ReferenceEntry> protocol_reference(const Json* document);

struct BuiltinTopic {
  std::string_view name;
  std::string_view description;
};
extern const BuiltinTopic kBuiltinTopics[10];

// Words split at Unicode white space, ASCII letters lower-cased.
std::vector<std::string> search_words(std::string_view text);

struct EntryMatch {
  std::uint32_t matched = 0;
  std::uint32_t score = 0;
  const ReferenceEntry* entry = nullptr;
};
// Every topic that qualifies, in list order.
std::vector<EntryMatch> score_entries(const std::vector<ReferenceEntry>& topics, const std::vector<std::string>& words,
                                      const std::optional<std::string>& category);

Json field_list(const Json& source, const char* member);
Json enum_values(const Json& identifiers);
std::optional<std::string> meaningful_text(const Json& value);

}  // namespace obs_mcp::docs
