#include "app/workspace_file.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/storage.hpp"
#include "core/text.hpp"

namespace app::workspace {
namespace {

using core::json::Json;
using core::json::ObjectReader;
using core::json::OrderedJson;
using core::json::Pointer;

bool usable_path(const std::filesystem::path& path) {
  return path.is_absolute() && path.native().size() <= max_path_bytes;
}

// The first `count` Unicode characters of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

template <class T>
core::Status read_list(const core::json::Document& doc, const Pointer& at, const Json& value, std::vector<T>& out,
                       core::Status (*one)(const core::json::Document&, const Pointer&, T&)) {
  if (!value.is_array()) return core::fail("invalid type: " + core::json::describe(value) + ", expected a sequence" + doc.where(at));
  for (std::size_t i = 0; i < value.size(); ++i) {
    T item;
    if (auto s = one(doc, at / i, item); !s) return s;
    out.push_back(std::move(item));
  }
  return {};
}

core::Status read_paths(const core::json::Document& doc, const Pointer& at, std::vector<std::filesystem::path>& out) {
  const Json& value = doc.root().at(at);
  if (!value.is_array()) return core::fail("invalid type: " + core::json::describe(value) + ", expected a sequence" + doc.where(at));
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) return core::fail("invalid type: " + core::json::describe(value[i]) + ", expected a string" + doc.where(at / i));
    out.emplace_back(value[i].get<std::string>());
  }
  return {};
}

core::Status read_recent(const core::json::Document& doc, const Pointer& at, Recent& out) {
  auto reader = ObjectReader::of(doc, at);
  if (!reader) return core::fail(reader.error());
  std::string path;
  if (auto s = reader->required("tool", out.tool); !s) return s;
  if (auto s = reader->required("target", out.target); !s) return s;
  if (auto s = reader->required("path", path); !s) return s;
  if (auto s = reader->required("used", out.used); !s) return s;
  if (auto s = reader->required("pinned", out.pinned); !s) return s;
  out.path = path;
  return {};
}

core::Status read_receipt(const core::json::Document& doc, const Pointer& at, Receipt& out) {
  auto reader = ObjectReader::of(doc, at);
  if (!reader) return core::fail(reader.error());
  for (auto [key, field] : {std::pair<const char*, std::string*>{"id", &out.id}, {"tool", &out.tool},
                            {"label", &out.label}, {"status", &out.status}, {"message", &out.message}})
    if (auto s = reader->required(key, *field); !s) return s;
  if (!reader->has("outputs")) return core::fail("missing field `outputs`" + doc.where(at));
  if (auto s = read_paths(doc, reader->pointer_to("outputs"), out.outputs); !s) return s;
  if (auto s = reader->required("seconds", out.seconds); !s) return s;
  if (auto s = reader->required("finished", out.finished); !s) return s;
  return {};
}

}  // namespace

void normalize(WorkspaceFile& file) {
  std::erase_if(file.recent, [](const Recent& r) { return !usable_path(r.path); });
  if (file.recent.size() > max_recent) file.recent.resize(max_recent);
  if (file.receipts.size() > max_receipts) file.receipts.resize(max_receipts);
  std::size_t budget = max_outputs_total;
  for (Receipt& receipt : file.receipts) {
    std::erase_if(receipt.outputs, [](const std::filesystem::path& p) { return !usable_path(p); });
    const std::size_t keep = std::min(max_outputs_per_receipt, budget);
    if (receipt.outputs.size() > keep) receipt.outputs.resize(keep);
    budget -= receipt.outputs.size();
    receipt.label = first_chars(receipt.label, 256);
    receipt.tool = first_chars(receipt.tool, 64);
    receipt.message = first_chars(receipt.message, 256);
  }
}

core::Result<WorkspaceFile> parse(std::string_view text) {
  auto doc = core::json::parse(text);
  if (!doc) return core::fail(doc.error());
  WorkspaceFile out;
  const Json& root = doc->root();
  static constexpr std::array<std::string_view, 5> order = {"recent", "receipts", "scale", "comfortable", "keys"};
  std::map<std::string, Pointer> members;
  if (root.is_array()) {
    if (root.size() > order.size()) return core::fail("workspace record has too many values" + doc->where(Pointer()));
    for (std::size_t i = 0; i < root.size(); ++i) members[std::string(order[i])] = Pointer() / i;
  } else if (root.is_object()) {
    for (const auto& [key, value] : root.items()) members[key] = Pointer() / key;
  } else {
    return core::fail("invalid type: " + core::json::describe(root) + ", expected a map" + doc->where(Pointer()));
  }
  if (auto it = members.find("recent"); it != members.end())
    if (auto s = read_list<Recent>(*doc, it->second, root.at(it->second), out.recent, read_recent); !s)
      return core::fail(s.error());
  if (auto it = members.find("receipts"); it != members.end())
    if (auto s = read_list<Receipt>(*doc, it->second, root.at(it->second), out.receipts, read_receipt); !s)
      return core::fail(s.error());
  if (auto it = members.find("scale"); it != members.end()) {
    const Json& v = root.at(it->second);
    if (!v.is_number()) return core::fail("invalid type: " + core::json::describe(v) + ", expected f32" + doc->where(it->second));
    const double scale = v.get<double>();
    const float as_float = static_cast<float>(scale);
    out.scale = std::isfinite(as_float) ? std::clamp(as_float, 0.8f, 1.75f) : 1.0f;
  }
  if (auto it = members.find("comfortable"); it != members.end()) {
    const Json& v = root.at(it->second);
    if (!v.is_boolean()) return core::fail("invalid type: " + core::json::describe(v) + ", expected a boolean" + doc->where(it->second));
    out.comfortable = v.get<bool>();
  }
  Pointer keys_at = members.contains("keys") ? members["keys"] : Pointer("/__absent__");
  auto keys = ui::read_stored_shortcuts(*doc, keys_at);
  if (!keys) return core::fail(keys.error());
  out.keys = ui::complete_shortcuts(std::move(*keys));

  std::erase_if(out.recent, [](const Recent& r) { return !r.path.is_absolute(); });
  if (out.recent.size() > max_recent) out.recent.resize(max_recent);
  if (out.receipts.size() > max_receipts) out.receipts.resize(max_receipts);
  for (Receipt& receipt : out.receipts) {
    if (receipt.status == "Running") {
      receipt.status = "Interrupted";
      receipt.message = "Open the tool to review or resume. No work was restarted.";
    }
    if (receipt.outputs.size() > 128) receipt.outputs.resize(128);
  }
  normalize(out);
  return out;
}

core::Result<WorkspaceFile> load_file(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > max_file_bytes) return core::fail("Workspace history is too large");
  auto text = core::storage::read_file(file, max_file_bytes);
  if (!text) {
    if (text.error().kind == core::storage::ReadFailure::not_found) return WorkspaceFile{};
    if (text.error().kind == core::storage::ReadFailure::too_large) return core::fail("Workspace history is too large");
    return core::fail(core::storage::describe(file, text.error()));
  }
  auto parsed = parse(*text);
  if (!parsed) return core::fail(file.string() + ": " + parsed.error());
  return parsed;
}

core::Result<std::string> to_text(const WorkspaceFile& file) {
  // A path is kept byte for byte; one that is not UTF-8 cannot be written as
  // JSON text without changing it, so nothing is written.
  auto writable = [](const std::filesystem::path& path) { return core::text::is_valid_utf8(path.native()); };
  for (const Recent& r : file.recent)
    if (!writable(r.path)) return core::fail(std::string(invalid_path_message));
  for (const Receipt& r : file.receipts)
    if (!std::all_of(r.outputs.begin(), r.outputs.end(), writable)) return core::fail(std::string(invalid_path_message));

  OrderedJson recent = OrderedJson::array();
  for (const Recent& r : file.recent) {
    OrderedJson item = OrderedJson::object();
    item["tool"] = r.tool;
    item["target"] = r.target;
    item["path"] = r.path.string();
    item["used"] = r.used;
    item["pinned"] = r.pinned;
    recent.push_back(std::move(item));
  }
  OrderedJson receipts = OrderedJson::array();
  for (const Receipt& r : file.receipts) {
    OrderedJson item = OrderedJson::object();
    item["id"] = r.id;
    item["tool"] = r.tool;
    item["label"] = r.label;
    item["status"] = r.status;
    item["message"] = r.message;
    OrderedJson outputs = OrderedJson::array();
    for (const auto& p : r.outputs) outputs.push_back(p.string());
    item["outputs"] = std::move(outputs);
    item["seconds"] = r.seconds;
    item["finished"] = r.finished;
    receipts.push_back(std::move(item));
  }
  OrderedJson root = OrderedJson::object();
  root["recent"] = std::move(recent);
  root["receipts"] = std::move(receipts);
  root["scale"] = std::stod(fmt::format("{}", file.scale));
  root["comfortable"] = file.comfortable;
  root["keys"] = ui::write_stored_shortcuts(file.keys);
  return core::json::to_pretty(root);
}

core::Status save_file(const std::filesystem::path& file, const WorkspaceFile& content) {
  auto text = to_text(content);
  if (!text) return core::fail(text.error());
  return core::storage::write_file_atomic(file, *text);
}

}  // namespace app::workspace
