// Measuring a data folder of 200,000 files as the Storage window does,
// beside `du -s --apparent-size` on the same tree in the same run. The
// measurement should stay within twice du's time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/storage_jobs.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 1000;

// The tree, made once per run and removed when the program ends.
const fs::path& tree() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "kivo-storage-bench-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    fs::path folder = made != nullptr ? fs::path(made) : fs::path();
    for (int f = 0; f < kFolders && made != nullptr; ++f) {
      const fs::path sub = folder / ("cache-" + std::to_string(f));
      fs::create_directories(sub);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        const int fd = ::open((sub / (std::to_string(i) + ".bin")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) continue;
        const std::string bytes(static_cast<std::size_t>(i % 97), 'x');
        (void)!::write(fd, bytes.data(), bytes.size());
        ::close(fd);
      }
    }
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(tree(), ec);
    });
    return folder;
  }();
  return root;
}

double ours(std::uint64_t& files) {
  const auto start = Clock::now();
  std::uint64_t budget = ~0ULL;  // the whole tree, not the window's cut-off
  core::blocking::CancelToken never;
  auto figures = app::storage::measure_path(tree(), budget, never);
  if (figures) files = figures->files;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double du() {
  const auto start = Clock::now();
  auto child = platform::process::spawn({.program = "du", .args = {"-s", "--apparent-size", tree().string()}});
  if (child) (void)child->wait();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_MeasureDataFolder(benchmark::State& state) {
  (void)tree();
  std::uint64_t files = 0;
  double t_ours = 0, t_du = 0;
  // Warm the page cache for both alike.
  (void)ours(files);
  (void)du();
  for (auto _ : state) {
    t_ours += ours(files);
    t_du += du();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(files);
  state.counters["ours_ms"] = t_ours / n;
  state.counters["du_ms"] = t_du / n;
  state.counters["ours/du"] = t_ours / t_du;
}
BENCHMARK(BM_MeasureDataFolder)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
