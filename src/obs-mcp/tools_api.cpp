#include <algorithm>

#include "core/text.hpp"
#include "obs-mcp/docs.hpp"
#include "obs-mcp/tools.hpp"
#include "obs-mcp/tools_args.hpp"

namespace obs_mcp::tools {

namespace {

constexpr std::size_t kMaxResults = 25;
constexpr std::size_t kSummaryChars = 200;

// The description up to its first blank line, on one line, at most 200 characters.
std::string summary_of(std::string_view description) {
  const std::size_t blank = description.find("\n\n");
  std::string text(description.substr(0, blank));
  std::replace(text.begin(), text.end(), '\n', ' ');
  auto chars = core::text::decode_utf8(core::text::lossy_utf8(text));
  if (!chars || chars->size() <= kSummaryChars) return text;
  return core::text::encode_utf8(std::u32string_view(*chars).substr(0, kSummaryChars)) + "...";
}

Json details(const docs::ReferenceEntry& topic, const session::Connection* connection) {
  Json out = {{"name", topic.name}, {"kind", topic.kind}};
  if (topic.kind == "core") {
    out["description"] = topic.description;
    return out;
  }
  const Json& source = *topic.source;
  auto member_or_null = [&](const char* key) {
    return source.is_object() && source.contains(key) ? source[key] : Json(nullptr);
  };
  if (topic.kind == "event") {
    out["category"] = topic.category;
    out["subscription"] = member_or_null("eventSubscription");
    out["description"] = topic.description;
    out["dataFields"] = docs::field_list(source, "dataFields");
  } else if (topic.kind == "request") {
    out["category"] = topic.category;
    if (connection != nullptr) {
      out["availableOnThisServer"] = connection->available_requests.contains(std::string(topic.name));
    }
    out["description"] = topic.description;
    out["requestFields"] = docs::field_list(source, "requestFields");
    out["responseFields"] = docs::field_list(source, "responseFields");
  } else {
    out["values"] = docs::enum_values(member_or_null("enumIdentifiers"));
  }
  for (const char* key : {"initialVersion", "rpcVersion", "deprecated"}) {
    if (Json value = member_or_null(key); !value.is_null()) out[key] = std::move(value);
  }
  return out;
}

}  // namespace

Reply obs_api(session::Session& session, const Json& arguments) {
  auto connected = session.client();
  std::shared_ptr<const session::Connection> connection = connected ? *connected : nullptr;
  std::optional<std::string> version;
  if (connection) version = connection->websocket_version;
  auto loaded = docs::load_reference(session.references(), version);
  const std::vector<docs::ReferenceEntry> topics = docs::protocol_reference(loaded ? loaded->document.get() : nullptr);
  Json reply;
  if (auto name = args::text(arguments, "name")) {
    const auto found = std::find_if(topics.begin(), topics.end(), [&](const docs::ReferenceEntry& topic) {
      return core::text::equals_ascii_nocase(topic.name, *name);
    });
    if (found == topics.end()) {
      std::string text = *name + " is not in the reference. Search with {\"search\": \"keywords\"}.";
      if (!loaded) text += " " + loaded.error();
      return core::fail(text);
    }
    reply = details(*found, connection.get());
  } else {
    const auto words = docs::search_words(args::text(arguments, "search").value_or(""));
    const auto category = args::text(arguments, "category");
    if (!words.empty() || category) {
      auto matches = docs::score_entries(topics, words, category);
      std::stable_sort(matches.begin(), matches.end(), [](const docs::EntryMatch& a, const docs::EntryMatch& b) {
        if (a.matched != b.matched) return a.matched > b.matched;
        if (a.score != b.score) return a.score > b.score;
        return a.entry->name < b.entry->name;
      });
      Json results = Json::array();
      for (std::size_t i = 0; i < std::min(kMaxResults, matches.size()); ++i) {
        const docs::ReferenceEntry& topic = *matches[i].entry;
        results.push_back({{"name", topic.name},
                           {"kind", topic.kind},
                           {"category", topic.category},
                           {"summary", summary_of(topic.description)}});
      }
      reply = {{"results", std::move(results)}, {"total", matches.size()}};
    } else {
      Json categories = Json::object();
      for (const docs::ReferenceEntry& topic : topics) {
        const std::string key(topic.category);
        categories[key] = categories.value(key, 0) + 1;
      }
      Json core_names = Json::array();
      for (const docs::BuiltinTopic& topic : docs::kBuiltinTopics) core_names.push_back(topic.name);
      reply = {{"categories", std::move(categories)},
               {"core", std::move(core_names)},
               {"usage", "Pass search keywords, a category, or an exact name for full details."}};
    }
  }
  if (loaded) {
    reply["reference"] = "obs-websocket " + loaded->version;
  } else {
    reply["note"] = loaded.error();
  }
  return ToolReply{std::move(reply), std::nullopt};
}

}  // namespace obs_mcp::tools
