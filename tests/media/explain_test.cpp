#include <gtest/gtest.h>

#include "media/ffmpeg.hpp"
#include "platform/process.hpp"

using media::ffmpeg::explain_failure;

namespace {
const std::string full = "The drive is full. Free some space or choose a folder on another drive.";
const std::string too_large =
    "The file is too large for this drive. FAT32 drives hold files up to 4 GB. Choose a folder on an NTFS, exFAT or "
    "APFS drive.";
const std::string no_index =
    "This MP4 has no index. That happens when a recording stops before it is finished, for example when OBS or the "
    "computer crashes. MKV and Hybrid MP4 recordings in OBS survive a crash.";
const std::string decode =
    "FFmpeg could not decode part of this file. The source data or the installed decoder may be at fault. Retry the "
    "file; if it fails at the same point, obtain a fresh source copy.";
const std::string unreadable = "FFmpeg cannot read this file. It may be damaged, cut off or still being copied.";
}  // namespace

TEST(ExplainFailure, KnownCausesInOrderWithTheLastLine) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"av_interleaved_write_frame(): No space left on device", full + " FFmpeg: av_interleaved_write_frame(): No space left on device"},
      {"There is not enough space on the disk", full + " FFmpeg: There is not enough space on the disk"},
      // Group 1 before group 3.
      {"moov atom not found\nNo space left on device\n", full + " FFmpeg: No space left on device"},
      {"out.mp4: File too large", too_large + " FFmpeg: out.mp4: File too large"},
      // The appended line is the last one, whichever matched; CR LF endings removed.
      {"[mov,mp4] moov atom not found\r\nin.mp4: Invalid data found when processing input\r\n",
       no_index + " FFmpeg: in.mp4: Invalid data found when processing input"},
      {"Decoding error: Invalid data found when processing input", decode + " FFmpeg: Decoding error: Invalid data found when processing input"},
      {"Error submitting packet to decoder: Invalid data found when processing input",
       decode + " FFmpeg: Error submitting packet to decoder: Invalid data found when processing input"},
      // A decode-error line without a group-4 phrase falls to group 5.
      {"Error while decoding stream #0:0: Invalid data found when processing input",
       unreadable + " FFmpeg: Error while decoding stream #0:0: Invalid data found when processing input"},
      {"  File ended prematurely  \n\n  ", unreadable + " FFmpeg: File ended prematurely"},
      // Unknown causes keep every line behind the marker.
      {"  first\nsecond  \n", "ffmpeg: first\nsecond"},
      {"", "ffmpeg: "},
      {" \n\t\r\n", "ffmpeg: "},
      // Only ASCII is folded.
      {"НЕТ МЕСТА НА ДИСКЕ", "ffmpeg: НЕТ МЕСТА НА ДИСКЕ"},
  };
  for (const auto& c : cases) EXPECT_EQ(explain_failure(c.input), c.expected) << c.input;
}

TEST(ErrorTail, KeepsTheLastFourKilobytesFromAWholeCharacter) {
  // 100 kB of two-byte characters, then a last line: only the tail survives.
  platform::process::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", "i=0; while [ $i -lt 2000 ]; do printf 'ééééééééééééééééééééééééé\\n' >&2; i=$((i+1)); done; echo 'the end' >&2; exit 1"};
  c.err = platform::process::Stream::pipe;
  auto child = platform::process::spawn(c);
  ASSERT_TRUE(child);
  auto reader = media::ffmpeg::start_error_reader(std::move(child->err));
  const std::string tail = reader.get();
  EXPECT_TRUE(child->wait());
  EXPECT_LE(tail.size(), 4096u);
  EXPECT_GT(tail.size(), 4000u);
  EXPECT_TRUE(tail.ends_with("\nthe end"));
  EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80);  // no cut character
}

TEST(ErrorTail, TailTextTrimsAndReplacesInvalidBytes) {
  EXPECT_EQ(media::ffmpeg::tail_text("  a\xff b \n"), "a\xEF\xBF\xBD b");
  EXPECT_EQ(media::ffmpeg::tail_text("abcdef", 3), "def");
  EXPECT_EQ(media::ffmpeg::tail_text("a\xC3\xA9" "bc", 3), "bc");  // never starts inside a character
  EXPECT_FALSE(media::ffmpeg::spawn_stderr_tail(platform::process::Pipe()).has_value());
}
