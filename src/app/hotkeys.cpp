#include "app/hotkeys.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>

#include "app/account_jobs.hpp"
#include "core/json.hpp"
#include "core/storage.hpp"
#include "platform/hotkeys.hpp"
#include "platform/thread.hpp"
#include "ui/context.hpp"
#include "ui/job.hpp"

namespace app::hotkeys {

namespace {

using core::json::Json;
using core::json::ObjectReader;
using core::json::OrderedJson;
using core::json::Pointer;

constexpr std::size_t kept_handles = 8;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The array form holds the values in field order: give them their keys so
// one reader serves both forms.
core::Status name_fields(Json& value, std::initializer_list<const char*> keys) {
  if (!value.is_array()) return {};
  if (value.size() > keys.size()) return core::fail("too many values in a list record");
  Json object = Json::object();
  auto key = keys.begin();
  for (auto& item : value) object[*key++] = std::move(item);
  value = std::move(object);
  return {};
}

core::Status read_binding(const core::json::Document& doc, const Pointer& at, Binding& out) {
  auto reader = ObjectReader::of(doc, at);
  if (!reader) return core::fail(reader.error());
  return core::json::first_failure({reader->optional("control", out.control), reader->optional("key", out.key),
                                    reader->optional("ctrl", out.ctrl), reader->optional("alt", out.alt),
                                    reader->optional("shift", out.shift)});
}

}  // namespace

std::optional<std::uint32_t> valid_chord(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.size() == 1) {
    const char c = name.front();
    if ((c >= 'A' && c <= 'Z') || is_ascii_digit(c)) return static_cast<std::uint32_t>(static_cast<unsigned char>(c));
    return std::nullopt;
  }
  if (name.front() != 'F') return std::nullopt;
  std::string_view digits = name.substr(1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (number < 1 || number > 24) return std::nullopt;
  return static_cast<std::uint32_t>(111 + number);
}

bool allowed_control(std::string_view id) {
  return core::controls::is_on_air_control(id) && !id.starts_with("record/");
}

std::vector<Binding> eligible_bindings(const std::vector<Binding>& bindings, std::size_t max) {
  std::vector<Binding> kept;
  for (const Binding& b : bindings) {
    if (kept.size() >= max) break;
    if (allowed_control(b.control)) kept.push_back(b);
  }
  return kept;
}

std::string chord_text(const Binding& binding) {
  std::string text;
  if (binding.ctrl) text += "Ctrl+";
  if (binding.alt) text += "Alt+";
  if (binding.shift) text += "Shift+";
  return text + binding.key;
}

core::Status check_binding(const Binding& binding, const std::vector<Binding>& existing,
                           const ui::Bindings& shortcuts) {
  if (!allowed_control(binding.control)) return core::fail(std::string(on_air_only_message));
  const auto code = valid_chord(binding.key);
  if (!code) return core::fail(std::string(key_message));
  const bool high_function_key = *code >= 111 + 13;
  if (!binding.ctrl && !binding.alt && !high_function_key) return core::fail(std::string(modifier_message));
  for (const Binding& other : existing)
    if (other.key == binding.key && other.ctrl == binding.ctrl && other.alt == binding.alt &&
        other.shift == binding.shift)
      return core::fail(chord_text(binding) + " is already a hotkey");
  for (const auto& [id, chord] : shortcuts) {
    if (!chord) continue;
    if (chord->key == binding.key && chord->ctrl == binding.ctrl && chord->shift == binding.shift &&
        chord->alt == binding.alt)
      return core::fail(chord_text(binding) + " is the kivo-tools shortcut for " +
                        std::string(ui::shortcut_label(id).value_or(id)));
  }
  return {};
}

core::Result<Config> parse(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(doc.error());
  Json& root = doc->root();
  if (auto s = name_fields(root, {"paused", "bindings"}); !s) return core::fail(s.error());
  if (root.is_object())
    if (auto it = root.find("bindings"); it != root.end() && it->is_array())
      for (Json& item : *it)
        if (auto s = name_fields(item, {"control", "key", "ctrl", "alt", "shift"}); !s) return core::fail(s.error());
  auto reader = ObjectReader::of(*doc);
  if (!reader) return core::fail(reader.error());
  Config config;
  if (auto s = reader->optional("paused", config.paused); !s) return core::fail(s.error());
  if (const Json* list = reader->find("bindings")) {
    if (!list->is_array()) return core::fail("invalid type: " + core::json::describe(*list) + ", expected a sequence");
    const Pointer at = reader->pointer_to("bindings");
    for (std::size_t i = 0; i < list->size(); ++i) {
      Binding binding;
      if (auto s = read_binding(*doc, at / i, binding); !s) return core::fail(s.error());
      config.bindings.push_back(std::move(binding));
    }
  }
  return config;
}

std::string to_text(const Config& config) {
  OrderedJson root = OrderedJson::object();
  root["paused"] = config.paused;
  OrderedJson list = OrderedJson::array();
  for (const Binding& b : config.bindings) {
    OrderedJson item = OrderedJson::object();
    item["control"] = b.control;
    item["key"] = b.key;
    item["ctrl"] = b.ctrl;
    item["alt"] = b.alt;
    item["shift"] = b.shift;
    list.push_back(std::move(item));
  }
  root["bindings"] = std::move(list);
  return core::json::to_pretty(root);
}

Config load(const std::filesystem::path& file) {
  auto text = core::storage::read_file(file, max_file_bytes);
  if (!text) return {};
  auto config = parse(*text);
  return config ? std::move(*config) : Config{};
}

void StatusList::set(std::size_t index, std::string message) {
  std::lock_guard lock(mutex_);
  if (index < entries_.size()) entries_[index] = std::move(message);
}

std::vector<std::optional<std::string>> StatusList::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// What the thread and `stop` share: the stop request and, once open, the
// session whose wait `stop` must wake.
struct HotkeyThread::Shared {
  std::mutex mutex;
  std::atomic<bool> registered{false};
  bool stopping = false;
  platform::hotkeys::Session* session = nullptr;
};

namespace {

struct Grabbed {
  std::size_t file_index;
  Binding binding;
};

void thread_main(std::vector<Binding> bindings, const std::string& display,
                 const std::shared_ptr<StatusList>& statuses, const std::shared_ptr<HotkeyThread::Shared>& shared,
                 const std::shared_ptr<ui::Context>& ui,
                 const std::weak_ptr<core::controls::ControlRegistry>& registry) {
  platform::thread::set_current_name("kivo-hotkeys");
  auto session = platform::hotkeys::Session::open(display);
  if (!session) {
    for (std::size_t i = 0; i < bindings.size(); ++i)
      statuses->set(i, session.error());
    shared->registered.store(true);
    ui->request_repaint();
    return;
  }
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopping) return;
    shared->session = session->get();
  }

  // The eligible bindings whose key is a key; the others are not grabbed and
  // keep an empty status.
  std::vector<Grabbed> grabbed;
  std::vector<platform::hotkeys::Chord> chords;
  std::size_t eligible = 0;
  for (std::size_t i = 0; i < bindings.size() && eligible < max_hotkeys; ++i) {
    if (!allowed_control(bindings[i].control)) continue;
    ++eligible;
    const auto code = valid_chord(bindings[i].key);
    if (!code) continue;
    const std::uint32_t keysym = *code >= 112 ? platform::hotkeys::function_keysym(*code - 111) : *code;
    chords.push_back({keysym, bindings[i].ctrl, bindings[i].alt, bindings[i].shift});
    grabbed.push_back({i, bindings[i]});
  }
  const auto problems = (*session)->grab(chords);
  for (std::size_t k = 0; k < problems.size(); ++k)
    if (problems[k]) statuses->set(grabbed[k].file_index, *problems[k]);
  shared->registered.store(true);
  ui->request_repaint();

  std::deque<std::unique_ptr<ui::job::JobHandle<void>>> handles;
  (*session)->wait([&](std::size_t k) {
    const Binding& binding = grabbed[k].binding;
    auto handle = std::make_unique<ui::job::JobHandle<void>>("Hotkey " + chord_text(binding));
    handle->set_tool("Settings");
    ui::job::spawn(*handle, *ui, [registry, control = binding.control](const core::blocking::CancelToken&) {
      auto held = registry.lock();
      if (!held) return core::Status(core::fail("Control registry closed"));
      return run_control_job(*held, control);
    });
    handles.push_back(std::move(handle));
    while (handles.size() > kept_handles && !handles.front()->is_running()) handles.pop_front();
  });

  std::lock_guard lock(shared->mutex);
  shared->session = nullptr;
  // Leaving drops the handles (cancelling jobs that still run) and the
  // session (ungrabbing every chord).
}

}  // namespace

HotkeyThread::HotkeyThread(std::vector<Binding> bindings, std::string display, std::shared_ptr<StatusList> statuses,
                           std::shared_ptr<ui::Context> ui, std::weak_ptr<core::controls::ControlRegistry> registry)
    : shared_(std::make_shared<Shared>()) {
  thread_ = std::thread([bindings = std::move(bindings), display = std::move(display), statuses = std::move(statuses),
                         shared = shared_, ui = std::move(ui), registry = std::move(registry)]() mutable {
    thread_main(std::move(bindings), display, statuses, shared, ui, registry);
  });
}

HotkeyThread::~HotkeyThread() { stop(); }

bool HotkeyThread::registered() const { return shared_->registered.load(); }

void HotkeyThread::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    if (shared_->session != nullptr) shared_->session->wake();
  }
  if (thread_.joinable()) thread_.join();
}

void restart(HotkeyState& state, ui::Context& ui, const std::shared_ptr<core::controls::ControlRegistry>& registry) {
  if (state.thread) {
    state.thread->stop();
    state.thread.reset();
  }
  const std::size_t count = state.config.bindings.size();
  if (state.display.empty()) {
    state.statuses = std::make_shared<StatusList>(count, std::string(platform::hotkeys::no_session_message));
    return;
  }
  state.statuses = std::make_shared<StatusList>(count);
  if (state.config.paused || eligible_bindings(state.config.bindings, 1).empty()) return;
  state.thread = std::make_unique<HotkeyThread>(state.config.bindings, state.display, state.statuses,
                                                ui.shared_from_this(), registry);
}

void save(HotkeyState& state, ui::Context& ui, const std::shared_ptr<core::controls::ControlRegistry>& registry) {
  if (auto written = core::storage::write_file_atomic(state.file, to_text(state.config)); !written)
    state.message = "Could not save hotkeys: " + written.error();
  else
    state.message.reset();
  restart(state, ui, registry);
}

void add(HotkeyState& state, Binding binding, const ui::Bindings& shortcuts, ui::Context& ui,
         const std::shared_ptr<core::controls::ControlRegistry>& registry) {
  if (state.config.bindings.size() >= max_hotkeys) {
    state.message = std::string(limit_message);
    return;
  }
  if (auto checked = check_binding(binding, state.config.bindings, shortcuts); !checked) {
    state.message = checked.error();
    return;
  }
  state.config.bindings.push_back(std::move(binding));
  save(state, ui, registry);
}

}  // namespace app::hotkeys
