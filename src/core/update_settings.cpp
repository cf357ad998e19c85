#include "core/update_settings.hpp"

#include <algorithm>
#include <string>

#include "core/json.hpp"
#include "core/storage.hpp"
#include "platform/env.hpp"

namespace core::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDaySecs = 86'400;
constexpr std::uint64_t kHourSecs = 3'600;
constexpr std::uint32_t kMaxCountedFailures = 5;

constexpr const char* kInvalidPath = "Invalid update path";

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

}  // namespace

Result<UpdateState> UpdateState::load(const fs::path& file) {
  auto text = storage::read_file(file, storage::kMaxSettingsBytes);
  if (!text) {
    if (text.error().kind == storage::ReadFailure::not_found) return UpdateState{};
    return fail(storage::describe(file, text.error()));
  }
  UpdateState state;
  auto status = json::read_object_text(file, *text, [&](const json::ObjectReader& reader) -> Status {
    std::string mode = "ask";
    auto read = json::first_failure({reader.optional("mode", mode), reader.optional("last_attempt", state.last_attempt),
                                     reader.optional("failures", state.failures)});
    if (!read) return read;
    if (mode == "ask") state.mode = Mode::ask;
    else if (mode == "automatic") state.mode = Mode::automatic;
    else if (mode == "disabled") state.mode = Mode::disabled;
    else {
      return fail("unknown mode `" + mode + "`, expected one of `ask`, `automatic`, `disabled`" +
                  reader.document().where(reader.pointer_to("mode")));
    }
    return {};
  });
  if (!status) return std::unexpected(status.error());
  return state;
}

bool UpdateState::check_due(const UpdateState& state, std::uint64_t now_secs) {
  if (state.mode == Mode::disabled) return false;
  if (disabled_by_env()) return false;
  const std::uint64_t interval =
      state.failures == 0 ? kDaySecs
                          : std::min(kHourSecs << std::min(state.failures, kMaxCountedFailures), kDaySecs);
  if (state.last_attempt == 0) return true;
  const std::uint64_t next =
      state.last_attempt > UINT64_MAX - interval ? UINT64_MAX : state.last_attempt + interval;
  if (now_secs >= next) return true;
  // A last attempt over a day ahead means the clock was set back; check now.
  if (state.last_attempt > now_secs && state.last_attempt - now_secs > kDaySecs) return true;
  return false;
}

bool disabled_by_env() {
  const auto value = platform::env::get("KIVO_DISABLE_UPDATES");
  return value && *value == "1";
}

Result<platform::files::File> open_private_file(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return fail("Missing private file directory");
  if (has_nul(folder)) return fail(kInvalidPath);
  if (platform::files::require_permissions_support(folder)) {
    return fail("Private update files require a filesystem with persistent access controls");
  }
  if (has_nul(path)) return fail(kInvalidPath);
  auto file = platform::files::create_private(path);
  if (!file) return fail(platform::files::message(file.error()));
  return std::move(*file);
}

}  // namespace core::updates
