// A transcription source that decodes a media file's audio with FFmpeg at
// 16 kHz mono, read lazily as the windows advance.
#pragma once

#include <filesystem>

#include "captions/audio.hpp"
#include "core/result.hpp"

namespace captions::audio {

core::Result<SampleSource> decode_file(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

}  // namespace captions::audio
