#include "captions/models.hpp"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "captions/translate.hpp"
#include "core/partial_files.hpp"
#include "platform/files.hpp"

namespace captions::models {
namespace {

// The digests of the speech model files are configuration data that cannot
// be had offline; the sizes are known. An install asks the hub for the digest.
WhisperModel whisper(std::string id, bool english_only, std::string revision, std::uint64_t config,
                     std::uint64_t tokenizer, std::uint64_t weights) {
  WhisperModel m;
  m.id = std::move(id);
  m.revision = std::move(revision);
  m.files = {ModelFile{"config.json", "", config}, ModelFile{"tokenizer.json", "", tokenizer},
             ModelFile{"model.safetensors", "", weights}};
  m.english_only = english_only;
  return m;
}

std::optional<std::uint64_t> size_of(const Path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

Path part_of(const Path& folder, const ModelFile& file) { return folder / (file.name + ".part"); }

std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

std::span<const WhisperModel> whisper_catalog() {
  static const std::array<WhisperModel, 6> catalog = {
      whisper("tiny.en", true, "87c7102498dcde7456f24cfd30239ca606ed9063", 1937, 2405679, 151060136),
      whisper("tiny", false, "169d4a4341b33bc18d8881c4b69c2e104e1cc0af", 1983, 2480466, 151061672),
      whisper("base.en", true, "911407f4214e0e1d82085af863093ec0b66f9cd6", 1937, 2405679, 290401888),
      whisper("base", false, "e37978b90ca9030d5170a5c07aadb050351a65bb", 1983, 2480466, 290403936),
      whisper("small.en", true, "e8727524f962ee844a7319d92be39ac1bd25655a", 1943, 2405679, 966992008),
      whisper("small", false, "973afd24965f72e36ca33b3055d56a652f456b4d", 1967, 2480466, 966995080),
  };
  return catalog;
}

std::optional<WhisperModel> find_whisper_model(std::string_view id) {
  for (const auto& m : whisper_catalog()) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

Path whisper_folder(const WhisperModel& model, const Path& models_folder) { return models_folder / ("whisper-" + model.id); }

bool files_present(const Path& folder, std::span<const ModelFile> files) {
  for (const ModelFile& file : files) {
    const auto size = size_of(folder / file.name);
    if (!size) return false;
    if (file.size != 0 && *size != file.size) return false;
  }
  return true;
}

bool whisper_model_installed(const WhisperModel& model, const Path& models_folder) {
  return files_present(whisper_folder(model, models_folder), model.files);
}

std::uint64_t downloaded_bytes(const Path& folder, std::span<const ModelFile> files) {
  std::uint64_t total = 0, sum = 0;
  bool sizes_known = true;
  for (const ModelFile& file : files) {
    total += file.size;
    sizes_known = sizes_known && file.size != 0;
    const auto whole = size_of(folder / file.name).value_or(0);
    const auto part = size_of(part_of(folder, file)).value_or(0);
    sum += std::max(whole, part);
  }
  return sizes_known ? std::min(sum, total) : sum;
}

std::uint64_t whisper_downloaded_bytes(const WhisperModel& model, const Path& models_folder) {
  return downloaded_bytes(whisper_folder(model, models_folder), model.files);
}

void refresh_model_states(ModelStates& states, const Path& models_folder) {
  std::vector<ModelState> speech, translation;
  for (const auto& m : whisper_catalog())
    speech.push_back({whisper_model_installed(m, models_folder), whisper_downloaded_bytes(m, models_folder)});
  for (const auto& m : translate::marian_catalog())
    translation.push_back({m.installed(models_folder), m.downloaded_bytes(models_folder)});
  states.whisper = std::move(speech);
  states.translation = std::move(translation);
}

std::string whisper_file_url(const Hub& hub, const WhisperModel& model, const ModelFile& file) {
  return "https://" + hub.host + "/openai/whisper-" + model.id + "/resolve/" + model.revision + "/" + file.name;
}

std::optional<std::string> host_of(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  if (!address.starts_with(scheme)) return std::nullopt;
  const std::string_view rest = address.substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find_first_of(":@") != std::string_view::npos) return std::nullopt;
  return std::string(authority);
}

std::string size_text(std::uint64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1'000'000.0;
  char buffer[32];
  if (mb < 10.0) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", mb);
    // 9.96 … 9.99 MB round to "10.0 MB", as the one-decimal rule says.
  } else if (mb < 1000.0) {
    std::snprintf(buffer, sizeof buffer, "%.0f MB", mb);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f GB", mb / 1000.0);
  }
  return buffer;
}

std::string progress_of(std::uint64_t bytes, const ModelFile& file) {
  return size_text(bytes) + " of " + size_text(file.size);
}

void report_file_progress(const ProgressContext& context, std::uint64_t bytes) {
  if (context.job == nullptr) return;
  const double fraction =
      context.total == 0 ? 0.0 : (static_cast<double>(context.done) + 0.95 * static_cast<double>(bytes)) /
                                     static_cast<double>(context.total);
  context.job->set_progress(static_cast<float>(fraction), context.file.name + " " + progress_of(bytes, context.file));
}

namespace {

// The digest the file must have, from the catalog or else from the hub.
struct Expected {
  std::uint64_t size = 0;
  HubDescription::Digest kind = HubDescription::Digest::sha256;
  std::string digest;
};

core::Result<Expected> expected_of(const Hub& hub, const ModelFile& file, const AddressBuilder& address,
                                   const core::blocking::CancelToken& cancel) {
  if (!file.sha256.empty() && file.size != 0) return Expected{file.size, HubDescription::Digest::sha256, file.sha256};
  auto described = describe_file(hub, address(file), file.name, cancel);
  if (!described) return std::unexpected(described.error());
  if (file.size != 0 && described->size != file.size)
    return core::fail("Hugging Face describes " + file.name + " with another size than expected.");
  return Expected{described->size, described->kind, described->digest};
}

// The digest of the whole part file, read 1 MiB at a time.
core::Result<std::string> digest_of(const Path& part, const Expected& expected, const ProgressContext& context,
                                    const core::blocking::CancelToken& cancel) {
  std::ifstream in(part, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    return core::fail(part.string() + ": " + platform::files::message(ec));
  }
  const bool git = expected.kind == HubDescription::Digest::git_blob_sha1;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), git ? EVP_sha1() : EVP_sha256(), nullptr);
  if (git) {
    // A git blob id hashes "blob <size>\0" before the bytes.
    const std::string head = "blob " + std::to_string(expected.size) + std::string(1, '\0');
    EVP_DigestUpdate(ctx.get(), head.data(), head.size());
  }
  std::vector<char> buffer(1 << 20);
  std::uint64_t hashed = 0, reported = 0;
  for (;;) {
    if (cancel.is_cancelled()) return core::cancelled();
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return core::fail(part.string() + ": the file could not be read");
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), got);
    hashed += got;
    if (hashed - reported >= (16u << 20) && context.job != nullptr) {
      reported = hashed;
      const double fraction = (static_cast<double>(context.done) + 0.95 * static_cast<double>(context.file.size) +
                               0.05 * static_cast<double>(hashed)) /
                              static_cast<double>(context.total);
      context.job->set_progress(static_cast<float>(fraction),
                                "Checking " + context.file.name + " " + progress_of(hashed, context.file));
    }
    if (in.eof()) break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return hex(digest, length);
}

}  // namespace

core::Status install_model(const Hub& hub, const Path& folder, std::span<const ModelFile> files,
                           const AddressBuilder& address, std::string_view source_name, core::blocking::JobState& job,
                           const core::blocking::CancelToken& cancel) {
  if (auto ec = platform::files::create_folders(folder, false))
    return core::fail(folder.string() + ": " + platform::files::message(ec));
  std::vector<ModelFile> resolved(files.begin(), files.end());
  std::uint64_t total = 0;
  for (const ModelFile& f : files) total += f.size;
  std::uint64_t done = 0;
  for (ModelFile& file : resolved) {
    const Path final_path = folder / file.name;
    const auto present = size_of(final_path);
    if (present && (file.size == 0 || *present == file.size)) {
      done += *present;
      continue;
    }
    auto expected = expected_of(hub, file, address, cancel);
    if (!expected) return std::unexpected(expected.error());
    if (file.size == 0) {
      file.size = expected->size;
      total += expected->size;
    }
    const ProgressContext context{&job, done, total, file, std::string(source_name)};
    const Path part = part_of(folder, file);
    if (auto downloaded = download_file(hub, address(file), part, file.size, context, cancel); !downloaded)
      return downloaded;
    job.set_progress(static_cast<float>((static_cast<double>(done) + 0.95 * static_cast<double>(file.size)) /
                                        static_cast<double>(total)),
                     "Checking " + file.name);
    auto digest = digest_of(part, *expected, context, cancel);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != expected->digest) {
      core::download::remove_partial(part);
      return core::fail(file.name + " does not match the expected checksum. Download it again.");
    }
    // A power cut after the rename must not leave a full-size file of
    // unwritten blocks that the installed test would take for the model.
    if (auto ec = platform::files::sync_file(part)) return core::fail(part.string() + ": " + platform::files::message(ec));
    if (auto ec = platform::files::rename_replace(part, final_path))
      return core::fail(final_path.string() + ": " + platform::files::message(ec));
    if (auto ec = platform::files::sync_directory(folder))
      return core::fail(folder.string() + ": " + platform::files::message(ec));
    done += file.size;
  }
  job.complete("Installed");
  return {};
}

core::Status install_whisper_model(const Hub& hub, const WhisperModel& model, const Path& models_folder,
                                   core::blocking::JobState& job, const core::blocking::CancelToken& cancel) {
  return install_model(
      hub, whisper_folder(model, models_folder), model.files,
      [&](const ModelFile& file) { return whisper_file_url(hub, model, file); }, "Hugging Face", job, cancel);
}

}  // namespace captions::models
