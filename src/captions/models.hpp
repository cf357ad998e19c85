// The speech and translation model catalogs, what of each model is on disk,
// and the verified install of a model's files from the model hub.
//
//   models folder/whisper-base.en/{config.json, tokenizer.json, model.safetensors}
//   models folder/opus-mt-en-es/{config.json, source.spm, vocab.json, model.safetensors}
//
// A file being downloaded lies beside its place as "<name>.part"; it is moved
// into place only after its digest matched, flushed first and its folder
// after. Every function may run on any thread; an install runs on its job's
// worker thread and honours the job's cancel token.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking.hpp"
#include "core/result.hpp"

namespace captions::models {

using Path = std::filesystem::path;

// One file of a model. A catalog entry whose digest (or size) is not known
// here has an empty `sha256` (or a `size` of 0): the install asks the hub for
// its description of the file first.
struct ModelFile {
  std::string name;
  std::string sha256;     // 64 lower-case hexadecimal characters, or empty
  std::uint64_t size = 0;  // exact size in bytes, or 0 when unknown
};

struct WhisperModel {
  std::string id;
  std::string revision;
  std::array<ModelFile, 3> files;  // config.json, tokenizer.json, model.safetensors
  bool english_only = false;
};

// The six speech models: tiny.en, tiny, base.en, base, small.en, small.
std::span<const WhisperModel> whisper_catalog();

// The entry whose id equals `id` byte for byte.
std::optional<WhisperModel> find_whisper_model(std::string_view id);

// "<models>/whisper-<id>".
Path whisper_folder(const WhisperModel& model, const Path& models_folder);

// The installed test: every file a regular file (links followed) of its
// catalog size (any size when the catalog has none).
bool files_present(const Path& folder, std::span<const ModelFile> files);
bool whisper_model_installed(const WhisperModel& model, const Path& models_folder);

// Bytes on disk, the larger of each file and its part, at most the model's size.
std::uint64_t downloaded_bytes(const Path& folder, std::span<const ModelFile> files);
std::uint64_t whisper_downloaded_bytes(const WhisperModel& model, const Path& models_folder);

struct ModelState {
  bool installed = false;
  std::uint64_t downloaded = 0;
};

// The model library's two lists: six speech models, four translation models.
struct ModelStates {
  std::vector<ModelState> whisper;
  std::vector<ModelState> translation;
};

// Rebuilds both lists from the disk.
void refresh_model_states(ModelStates& states, const Path& models_folder);

// ---------------------------------------------------------------------------
// Install

// The model hub: one record, passed down; nothing a user sets changes it.
struct Hub {
  std::string host = "huggingface.co";          // of every address built here
  std::string main_domain = "huggingface.co";   // redirects may go to these
  std::string short_domain = "hf.co";           // and their subdomains only
  std::optional<Path> ca_file;                  // trust roots; none: the system's
  // Tests only: "host:port:address:port" entries (curl's connect-to), so the
  // host rule runs unchanged against a loopback server.
  std::vector<std::string> connect_to;
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds head_timeout{60'000};
  std::chrono::milliseconds body_timeout{120'000};  // plus 1 s per 32 KiB still to fetch
  std::chrono::milliseconds stall_timeout{30'000};
};

// "https://<host>/openai/whisper-<id>/resolve/<revision>/<name>".
std::string whisper_file_url(const Hub& hub, const WhisperModel& model, const ModelFile& file);

// The host of an https address without port or user information; none otherwise.
std::optional<std::string> host_of(std::string_view address);

// "2.4 MB", "151 MB", "1.0 GB" (steps of 1,000).
std::string size_text(std::uint64_t bytes);
// "<size> of <file size>".
std::string progress_of(std::uint64_t bytes, const ModelFile& file);

struct ProgressContext {
  core::blocking::JobState* job = nullptr;
  std::uint64_t done = 0;   // bytes of the model finished before this file
  std::uint64_t total = 0;  // the model's size
  ModelFile file;
  std::string source_name = "Hugging Face";  // shown while connecting
};

// "<name> <bytes> of <size>" at (done + 0.95·bytes) / total.
void report_file_progress(const ProgressContext& context, std::uint64_t bytes);

using AddressBuilder = std::function<std::string(const ModelFile&)>;

// Brings `part` to `expected_size` bytes (resuming it); no digest here.
core::Status download_file(const Hub& hub, const std::string& address, const Path& part,
                           std::uint64_t expected_size, const ProgressContext& context,
                           const core::blocking::CancelToken& cancel);

// Installs the files into `folder`: present ones are kept, others downloaded,
// checked and moved into place. Ends with the progress text "Installed".
core::Status install_model(const Hub& hub, const Path& folder, std::span<const ModelFile> files,
                           const AddressBuilder& address, std::string_view source_name, core::blocking::JobState& job,
                           const core::blocking::CancelToken& cancel);

core::Status install_whisper_model(const Hub& hub, const WhisperModel& model, const Path& models_folder,
                                   core::blocking::JobState& job, const core::blocking::CancelToken& cancel);

// What the hub says of one file it serves: for a file of its large-file
// store the SHA-256, for a file kept in git the git blob id (SHA-1).
struct HubDescription {
  enum class Digest { sha256, git_blob_sha1 };
  std::uint64_t size = 0;
  Digest kind = Digest::sha256;
  std::string digest;  // lower-case hexadecimal
};

// One HEAD request to the file's address, no redirect followed.
core::Result<HubDescription> describe_file(const Hub& hub, const std::string& address, const std::string& name,
                                           const core::blocking::CancelToken& cancel);

}  // namespace captions::models
