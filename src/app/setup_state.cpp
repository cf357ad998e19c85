#include "app/setup_state.hpp"

#include <system_error>

#include "core/json.hpp"
#include "core/storage.hpp"

namespace app::setup {
namespace {

// A setup state larger than this is not one.
constexpr std::uint64_t max_state_bytes = 64 * 1024;

bool has_json_extension(std::string_view name) {
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

}  // namespace

std::string setup_state_text(bool finished) {
  return std::string("{\n  \"finished\": ") + (finished ? "true" : "false") + "\n}\n";
}

void save_setup_state(const std::filesystem::path& data_dir, bool finished) {
  (void)core::storage::write_file_atomic(data_dir / "setup.json", setup_state_text(finished));
}

bool data_has_settings(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (has_json_extension(name)) return true;
  return false;
}

bool needs_setup(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / "setup.json";
  std::error_code ec;
  (void)std::filesystem::symlink_status(file, ec);
  if (ec) {
    std::vector<std::string> names;
    std::filesystem::directory_iterator it(data_dir, ec);
    if (ec) return true;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      names.push_back(it->path().filename().string());
    }
    return !data_has_settings(names);
  }
  auto text = core::storage::read_file(file, max_state_bytes);
  if (!text) return text.error().kind == core::storage::ReadFailure::not_found;
  auto doc = core::json::parse(*text);
  if (!doc) return false;
  auto reader = core::json::ObjectReader::of(*doc);
  if (!reader) return false;
  bool finished = false;
  if (!reader->optional("finished", finished)) return false;
  return !finished;
}

}  // namespace app::setup
