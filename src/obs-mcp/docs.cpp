// [SECTION] index: the cache, loading, downloading, topics, scoring, rendering.
#include "obs-mcp/docs.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <sstream>

#include "core/json.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace obs_mcp::docs {

namespace fs = std::filesystem;

// [SECTION] the cache

ReferenceCache::ReferenceCache(fs::path folder, Source source) : folder_(std::move(folder)), source_(std::move(source)) {}

std::optional<Document> ReferenceCache::find(const std::string& version) const {
  std::lock_guard lock(mutex_);
  const auto it = loaded_.find(version);
  if (it == loaded_.end()) return std::nullopt;
  return it->second;
}

void ReferenceCache::store(const std::string& version, Document document) {
  std::lock_guard lock(mutex_);
  loaded_[version] = std::move(document);
}

namespace {

constexpr std::string_view kFilePrefix = "obs-websocket-protocol-";
constexpr std::string_view kFileSuffix = ".json";

bool numbered_version(const std::optional<std::string>& version) {
  if (!version || version->empty()) return false;
  return std::all_of(version->begin(), version->end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::optional<std::string> read_whole(const fs::path& path) {
  auto bytes = platform::files::read_regular(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Atomic, so another server reading the cache never sees half a file; a
// failure only costs a download next time.
void write_cache_file(const fs::path& folder, const fs::path& path, std::string_view body) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  (void)core::storage::write_file_atomic(path, body);
}

}  // namespace

// [SECTION] loading

std::optional<Document> parse_reference(std::string_view bytes) {
  auto doc = core::json::parse(bytes);
  if (!doc) return std::nullopt;
  const Json& root = doc->root();
  if (!root.is_object()) return std::nullopt;
  const auto requests = root.find("requests");
  const auto events = root.find("events");
  if (requests == root.end() || !requests->is_array() || events == root.end() || !events->is_array()) {
    return std::nullopt;
  }
  return std::make_shared<const Json>(std::move(doc->root()));
}

core::Result<LoadedReference> load_reference(ReferenceCache& cache, const std::optional<std::string>& requested) {
  std::optional<std::string> asked = requested;
  for (;;) {
    const std::string version = numbered_version(asked) ? *asked : "master";
    if (auto found = cache.find(version)) return LoadedReference{version, *found};
    const fs::path path = cache.folder() / (std::string(kFilePrefix) + version + std::string(kFileSuffix));
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (!ec) {
      const auto age = fs::file_time_type::clock::now() - modified;
      const bool stale = version == "master" && age >= kMasterMaxAge;
      if (!stale) {
        if (auto text = read_whole(path)) {
          if (auto document = parse_reference(*text)) {
            cache.store(version, *document);
            return LoadedReference{version, *document};
          }
        }
      }
    }
    Download got = download_reference(cache.source(), version);
    std::string reason;
    if (got.kind == Download::Kind::body) {
      auto document = parse_reference(got.text);
      if (!document) return core::fail("the downloaded protocol reference is not valid");
      write_cache_file(cache.folder(), path, got.text);
      cache.store(version, *document);
      return LoadedReference{version, *document};
    }
    if (got.kind == Download::Kind::not_found) {
      if (version != "master") {
        asked.reset();
        continue;
      }
      reason = "not found";
    } else {
      reason = got.text;
    }
    if (auto newest = newest_cached_reference(cache.folder())) return std::move(*newest);
    return core::fail("The obs-websocket protocol reference is not cached and could not be downloaded (" + reason +
                      "). The obs_api core topics and live requests such as GetVersion still work.");
  }
}

// [SECTION] downloading

namespace {

struct Body {
  std::string bytes;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > kMaxReferenceBytes) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->bytes.append(data, n);
  return n;
}

}  // namespace

Download download_reference(const Source& source, std::string_view version) {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
  const std::string url =
      source.base + std::string(kReferenceRepository) + "/" + std::string(version) + "/docs/generated/protocol.json";
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {Download::Kind::failure, "cannot start the HTTP client"};
  Body body;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(source.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReferenceBytes));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kivo-tools");
  if (source.test_ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, source.test_ca_file->c_str());
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    std::string text = body.too_large ? "the reference is larger than 4 MiB" : std::string(error);
    if (text.empty()) text = curl_easy_strerror(code);
    return {Download::Kind::failure, text};
  }
  if (status == 404) return {Download::Kind::not_found, {}};
  if (status < 200 || status >= 300) return {Download::Kind::failure, "HTTP status " + std::to_string(status)};
  return {Download::Kind::body, std::move(body.bytes)};
}

std::optional<LoadedReference> newest_cached_reference(const fs::path& folder) {
  if (folder.empty()) return std::nullopt;
  struct Candidate {
    fs::path path;
    std::string version;
    fs::file_time_type modified;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = core::text::lossy_utf8(it->path().filename().string());
    if (name.size() < 28 || !name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) continue;
    std::error_code time_error;
    const auto modified = fs::last_write_time(it->path(), time_error);
    if (time_error) continue;
    candidates.push_back({it->path(), name.substr(kFilePrefix.size(), name.size() - kFilePrefix.size() - kFileSuffix.size()),
                          modified});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified > b.modified; });
  for (const Candidate& candidate : candidates) {
    auto text = read_whole(candidate.path);
    if (!text) continue;
    if (auto document = parse_reference(*text)) return LoadedReference{candidate.version, *document};
  }
  return std::nullopt;
}

// [SECTION] topics

const BuiltinTopic kBuiltinTopics[10] = {
    {"sceneItemTransform",
     "Fields of GetSceneItemTransform/SetSceneItemTransform. positionX, positionY: canvas pixels of the alignment "
     "point. rotation: degrees clockwise. scaleX, scaleY: multipliers (negative flips). alignment, boundsAlignment: "
     "see alignment. boundsType: see boundsType; boundsWidth/boundsHeight apply when it is not OBS_BOUNDS_NONE. "
     "cropLeft, cropRight, cropTop, cropBottom: source pixels, integers >= 0. Read-only: sourceWidth, sourceHeight, "
     "width, height. Set only the fields to change."},
    {"alignment",
     "Bitmask: OBS_ALIGN_CENTER 0, LEFT 1, RIGHT 2, TOP 4, BOTTOM 8. Top-left 5, top-center 4, top-right 6, "
     "center-left 1, center 0, center-right 2, bottom-left 9, bottom-center 8, bottom-right 10."},
    {"boundsType",
     "OBS_BOUNDS_NONE, OBS_BOUNDS_STRETCH, OBS_BOUNDS_SCALE_INNER, OBS_BOUNDS_SCALE_OUTER, OBS_BOUNDS_SCALE_TO_WIDTH, "
     "OBS_BOUNDS_SCALE_TO_HEIGHT, OBS_BOUNDS_MAX_ONLY."},
    {"blendMode",
     "sceneItemBlendMode: OBS_BLEND_NORMAL, OBS_BLEND_ADDITIVE, OBS_BLEND_SUBTRACT, OBS_BLEND_SCREEN, "
     "OBS_BLEND_MULTIPLY, OBS_BLEND_LIGHTEN, OBS_BLEND_DARKEN."},
    {"monitorType",
     "monitorType: OBS_MONITORING_TYPE_NONE, OBS_MONITORING_TYPE_MONITOR_ONLY, OBS_MONITORING_TYPE_MONITOR_AND_OUTPUT."},
    {"deinterlaceMode",
     "inputDeinterlaceMode: OBS_DEINTERLACE_MODE_DISABLE, _DISCARD, _RETRO, _BLEND, _BLEND_2X, _LINEAR, _LINEAR_2X, "
     "_YADIF, _YADIF_2X. inputDeinterlaceFieldOrder: OBS_DEINTERLACE_FIELD_ORDER_TOP, _BOTTOM."},
    {"mediaState",
     "mediaState: OBS_MEDIA_STATE_NONE, _PLAYING, _OPENING, _BUFFERING, _PAUSED, _STOPPED, _ENDED, _ERROR."},
    {"color",
     "Color settings are integers in ABGR byte order (0xAABBGGRR). Opaque red is 0xFF0000FF = 4278190335."},
    {"volume",
     "inputVolumeDb: -100 to 26, 0 is unity. inputVolumeMul: 0 to 20, mul = 10^(dB/20). inputAudioBalance: 0 left, "
     "0.5 center, 1 right. inputAudioSyncOffset: milliseconds."},
    {"settings",
     "Input, filter and transition settings depend on the kind. Read GetInputDefaultSettings or "
     "GetSourceFilterDefaultSettings for a kind to learn its setting names; Get*Settings returns only non-default "
     "values. Set*Settings merges by default (overlay true)."},
};

namespace {

std::string_view text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

void add_entries(std::vector<ReferenceEntry>& out, const Json& document, const char* list, std::string_view kind,
                 const char* name_key, const char* fields_key, const char* field_name_key, bool is_enum) {
  const auto it = document.find(list);
  if (it == document.end() || !it->is_array()) return;
  for (const Json& element : *it) {
    ReferenceEntry entry;
    entry.kind = kind;
    entry.name = text_of(element, name_key);
    entry.category = is_enum ? std::string_view("enums") : text_of(element, "category");
    entry.description = is_enum ? std::string_view() : text_of(element, "description");
    entry.source = &element;
    if (element.is_object()) {
      const auto fields = element.find(fields_key);
      if (fields != element.end() && fields->is_array()) {
        for (const Json& field : *fields) {
          const std::string_view keyword = text_of(field, field_name_key);
          if (field.is_object() && field.contains(field_name_key) && field[field_name_key].is_string()) {
            entry.keywords.push_back(keyword);
          }
        }
      }
    }
    out.push_back(std::move(entry));
  }
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

std::vector<ReferenceEntry> protocol_reference(const Json* document) {
  std::vector<ReferenceEntry> out;
  if (document != nullptr && document->is_object()) {
    add_entries(out, *document, "requests", "request", "requestType", "requestFields", "valueName", false);
    add_entries(out, *document, "events", "event", "eventType", "dataFields", "valueName", false);
    add_entries(out, *document, "enums", "enum", "enumType", "enumIdentifiers", "enumIdentifier", true);
  }
  for (const BuiltinTopic& topic : kBuiltinTopics) {
    ReferenceEntry entry;
    entry.kind = "core";
    entry.name = topic.name;
    entry.category = "obs core";
    entry.description = topic.description;
    out.push_back(std::move(entry));
  }
  return out;
}

// [SECTION] scoring

std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  const auto chars = core::text::decode_utf8(core::text::lossy_utf8(text));
  if (!chars) return words;
  std::u32string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(core::text::ascii_lower(core::text::encode_utf8(word)));
    word.clear();
  };
  for (char32_t c : *chars) {
    if (core::text::is_unicode_space(c)) {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  return words;
}

std::vector<EntryMatch> score_entries(const std::vector<ReferenceEntry>& topics, const std::vector<std::string>& words,
                                      const std::optional<std::string>& category) {
  std::vector<EntryMatch> out;
  for (const ReferenceEntry& topic : topics) {
    if (category && !core::text::equals_ascii_nocase(topic.category, *category)) continue;
    if (words.empty()) {
      out.push_back({0, 0, &topic});
      continue;
    }
    const std::string name = core::text::ascii_lower(topic.name);
    const std::string topic_category = core::text::ascii_lower(topic.category);
    const std::string description = core::text::ascii_lower(topic.description);
    std::vector<std::string> keywords;
    keywords.reserve(topic.keywords.size());
    for (std::string_view keyword : topic.keywords) keywords.push_back(core::text::ascii_lower(keyword));
    EntryMatch match{0, 0, &topic};
    for (const std::string& word : words) {
      std::uint32_t points = name == word ? 20 : contains(name, word) ? 6 : 0;
      if (contains(topic_category, word)) points += 3;
      if (std::any_of(keywords.begin(), keywords.end(), [&](const std::string& k) { return contains(k, word); })) {
        points += 2;
      }
      if (contains(description, word)) points += 1;
      match.score += points;
      if (points > 0) ++match.matched;
    }
    if (match.matched > 0) out.push_back(match);
  }
  return out;
}

// [SECTION] rendering

std::optional<std::string> meaningful_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = core::text::trim(value.get_ref<const std::string&>());
  if (trimmed.empty() || trimmed == "N/A" || trimmed == "None" || trimmed == "Unknown") return std::nullopt;
  return std::string(trimmed);
}

Json field_list(const Json& source, const char* member) {
  Json out = Json::array();
  if (!source.is_object()) return out;
  const auto it = source.find(member);
  if (it == source.end() || !it->is_array()) return out;
  for (const Json& element : *it) {
    if (!element.is_object()) {
      out.push_back(Json{{"name", nullptr}, {"type", nullptr}});
      continue;
    }
    Json field = Json::object();
    field["name"] = element.contains("valueName") ? element["valueName"] : Json(nullptr);
    field["type"] = element.contains("valueType") ? element["valueType"] : Json(nullptr);
    if (element.contains("valueOptional") && element["valueOptional"] == true) field["optional"] = true;
    auto put = [&](const char* key, const char* from) {
      if (!element.contains(from)) return;
      if (auto text = meaningful_text(element[from])) field[key] = *text;
    };
    put("restrictions", "valueRestrictions");
    put("default", "valueOptionalBehavior");
    put("description", "valueDescription");
    out.push_back(std::move(field));
  }
  return out;
}

Json enum_values(const Json& identifiers) {
  Json out = Json::array();
  if (!identifiers.is_array()) return out;
  for (const Json& element : identifiers) {
    Json value = Json::object();
    const bool object = element.is_object();
    value["name"] = object && element.contains("enumIdentifier") ? element["enumIdentifier"] : Json(nullptr);
    value["value"] = object && element.contains("enumValue") ? element["enumValue"] : Json(nullptr);
    if (object && element.contains("description")) {
      if (auto text = meaningful_text(element["description"])) value["description"] = *text;
    }
    out.push_back(std::move(value));
  }
  return out;
}

}  // namespace obs_mcp::docs
