#include "core/clients.hpp"

#include <system_error>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"

namespace core::clients {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrimaryName = "clients.json";
constexpr const char* kDefaultsName = "desktop-clients.json";
constexpr const char* kInvalid = "Client identifiers contain invalid characters";

bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

bool valid_id(std::string_view id) {
  if (id.size() > kMaxIdBytes) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

fs::path Clients::chosen_file(const fs::path& data_dir) {
  const fs::path primary = data_dir / kPrimaryName;
  if (metadata_readable(primary)) return primary;
  for (const auto& dir : paths::tool_search_dirs()) {
    const fs::path candidate = dir / kDefaultsName;
    if (is_regular(candidate)) return candidate;
  }
  return paths::exe_dir().value_or(fs::path(".")) / kDefaultsName;
}

Result<Clients> Clients::load(const fs::path& data_dir) { return load_file(chosen_file(data_dir)); }

Result<Clients> Clients::load_file(const fs::path& file) {
  auto text = storage::read_file(file, kMaxFileBytes);
  if (!text) {
    switch (text.error().kind) {
      case storage::ReadFailure::not_found: return Clients{};
      case storage::ReadFailure::too_large: return fail("Client configuration exceeds limit");
      default: return fail(storage::describe(file, text.error()));
    }
  }
  return parse(file, *text);
}

Result<Clients> Clients::parse(const fs::path& file, std::string_view text) {
  if (text.size() > kMaxFileBytes) return fail("Client configuration exceeds limit");
  Clients ids;
  auto status = json::read_object_text(file, text, [&](const json::ObjectReader& reader) {
    return json::first_failure({reader.only({"twitch", "youtube", "kick"}), reader.optional("twitch", ids.twitch),
                                reader.optional("youtube", ids.youtube), reader.optional("kick", ids.kick)});
  });
  if (!status) return std::unexpected(status.error());
  if (auto valid = ids.validate(); !valid) return std::unexpected(valid.error());
  return ids;
}

Status Clients::validate() const {
  for (const std::string* id : {&twitch, &youtube, &kick}) {
    if (!valid_id(*id)) return fail(kInvalid);
  }
  return {};
}

std::string Clients::client_id(const fs::path& data_dir, std::string_view provider, std::string_view configured) {
  const std::string_view own = text::trim(configured);
  if (!own.empty()) return std::string(own);
  const Clients ids = load(data_dir).value_or(Clients{});
  if (provider == "twitch") return ids.twitch;
  if (provider == "youtube") return ids.youtube;
  if (provider == "kick") return ids.kick;
  return {};
}

std::string Clients::to_json_text() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["twitch"] = twitch;
  out["youtube"] = youtube;
  out["kick"] = kick;
  return json::to_pretty(out);
}

Status Clients::save_file(const fs::path& folder) const {
  if (auto valid = validate(); !valid) return valid;
  const std::string text = to_json_text();
  return storage::write_file_atomic(folder / kPrimaryName, std::string_view(text));
}

}  // namespace core::clients
