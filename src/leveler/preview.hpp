// The A/B preview's rendering: 15 seconds of a source written twice as
// 32-bit float WAV, unchanged and leveled, aligned frame for frame, into a
// private folder of this program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/blocking.hpp"
#include "core/result.hpp"
#include "leveler/process.hpp"
#include "media/ffmpeg.hpp"

namespace leveler {

struct PreviewKey {
  std::filesystem::path file;
  Settings settings;  // normalized
  double start = 0;
  bool operator==(const PreviewKey& other) const;
};

struct PreviewRequest {
  std::optional<Measurement> measurement;  // when it still fits the settings; only its gain is used
  PreviewKey key;
  std::filesystem::path original;
  std::filesystem::path leveled;
  std::uint32_t generation = 1;
  media::ffmpeg::FfmpegTools tools;
};

struct PreviewOutput {
  PreviewKey key;
  std::filesystem::path original;
  std::filesystem::path leveled;
  double duration = 0;
  std::uint32_t generation = 0;
};

}  // namespace leveler

namespace leveler::tab {

// This program's preview folder, owner-only (0700): under $XDG_RUNTIME_DIR
// when it is set, else a fresh folder made by mkdtemp in the temporary
// folder. Made on first use; the same path for the rest of the run.
core::Result<std::filesystem::path> preview_folder();

}  // namespace leveler::tab

namespace leveler::process {

// Renders the request's two files; on any failure both are removed.
core::Result<PreviewOutput> make_preview(const PreviewRequest& request, core::blocking::JobState& job,
                                         const core::blocking::CancelToken& cancel);

}  // namespace leveler::process
