// The A/B preview's two files: the same 15 seconds, unchanged and leveled,
// frame for frame, in a private folder; failures leave no file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "leveler/preview.hpp"
#include "leveler_support.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace lt = leveler_test;
namespace fs = std::filesystem;

std::vector<float> decode_all(const fs::path& file, std::uint32_t rate, std::uint16_t channels) {
  auto d = media::stream::AudioDecoder::spawn(lt::ffmpeg(), file, rate, channels, 0, false, std::nullopt);
  std::vector<float> all, buf;
  if (!d) return all;
  while (auto more = d->read(buf, 1 << 16)) {
    if (!*more) break;
    all.insert(all.end(), buf.begin(), buf.end());
  }
  return all;
}

struct LevelerPreview : ::testing::Test {
  test_support::TempDir dir;
  fs::path source = dir / "talk.wav";
  void SetUp() override {
    ASSERT_TRUE(lt::make({"-f", "lavfi", "-i", "sine=f=440:d=30:r=48000,volume='0.02+t/60':eval=frame", "-ac", "2",
                          source.string()}));
  }
  leveler::PreviewRequest request(double start) {
    leveler::PreviewRequest r;
    r.key = {source, leveler::Settings{}.normalized(), start};
    r.original = dir / "preview" / "original-1.wav";
    r.leveled = dir / "preview" / "leveled-1.wav";
    r.tools = {lt::ffmpeg(), lt::ffprobe(), ""};
    return r;
  }
};

TEST_F(LevelerPreview, BothFilesHoldTheSameFifteenSeconds) {
  auto job = core::blocking::JobState::create();
  for (double start : {4.0, 12.5}) {
    SCOPED_TRACE(start);
    auto r = request(start);
    r.key.settings.highpass = false;  // its phase shift would move the tone's zero crossings
    auto out = leveler::process::make_preview(r, *job, {});
    ASSERT_TRUE(out) << out.error();
    EXPECT_DOUBLE_EQ(out->duration, 15.0);
    const auto original = decode_all(out->original, 48000, 2);
    const auto leveled = decode_all(out->leveled, 48000, 2);
    const auto whole = decode_all(source, 48000, 2);
    ASSERT_EQ(original.size(), 15u * 48000 * 2);
    ASSERT_EQ(leveled.size(), original.size());
    const std::size_t offset = static_cast<std::size_t>(start * 48000) * 2;
    EXPECT_TRUE(std::equal(original.begin(), original.end(), whole.begin() + static_cast<std::ptrdiff_t>(offset)));
    // Aligned: the leveled tone crosses zero where the original does.
    std::size_t agree = 0, crossings = 0;
    for (std::size_t i = 2; i + 2 < original.size(); i += 2) {
      if ((original[i - 2] < 0) != (original[i] < 0)) {
        ++crossings;
        agree += (leveled[i - 2] < 0) != (leveled[i] < 0) || std::abs(leveled[i]) < 1e-3;
      }
    }
    EXPECT_GT(agree, crossings * 95 / 100);
  }
  EXPECT_EQ(job->status().text, "Preview ready");

  // A measurement already made is reused: its gain alone.
  auto r = request(0.0);
  leveler::Measurement m;
  m.gain_db = 0.0;
  r.measurement = m;
  auto unchanged = leveler::process::make_preview(r, *job, {});
  ASSERT_TRUE(unchanged) << unchanged.error();
}

TEST_F(LevelerPreview, FailuresRemoveBothFiles) {
  auto job = core::blocking::JobState::create();
  auto past = leveler::process::make_preview(request(30.5), *job, {});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), "No audio after this start time");
  auto bad = leveler::process::make_preview(request(std::numeric_limits<double>::quiet_NaN()), *job, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Choose a valid audio range");
  core::blocking::CancelToken token;
  token.cancel();
  auto r = request(2.0);
  r.measurement = leveler::Measurement{};
  auto cancelled = leveler::process::make_preview(r, *job, token);
  EXPECT_TRUE(core::is_cancelled(cancelled));
  EXPECT_FALSE(fs::exists(dir / "preview" / "original-1.wav"));
  EXPECT_FALSE(fs::exists(dir / "preview" / "leveled-1.wav"));
}

TEST(LevelerPreviewFolder, IsPrivateAndStable) {
  test_support::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  test_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto folder = leveler::tab::preview_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->parent_path(), runtime.path());
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*leveler::tab::preview_folder(), *folder);
}

}  // namespace
