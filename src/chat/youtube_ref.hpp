// The YouTube video a chat source names: a bare 11-character id or the
// address of a video on one of YouTube's official sites. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace chat::runtime {

// The 11-character video id, or one of "Enter a YouTube live video URL or
// video id", "Invalid YouTube URL", "Use an official YouTube video URL",
// "Invalid YouTube video id".
core::Result<std::string> youtube_video_id(std::string_view text);

}  // namespace chat::runtime
