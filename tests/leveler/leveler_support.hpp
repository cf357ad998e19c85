// Shared by the leveler's tests: real FFmpeg from the system, media made on
// the spot, and the loudness of an output as FFmpeg's own meter reads it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace leveler_test {

inline std::filesystem::path ffmpeg() { return platform::process::find_program("ffmpeg").value_or("/usr/bin/ffmpeg"); }
inline std::filesystem::path ffprobe() { return platform::process::find_program("ffprobe").value_or("/usr/bin/ffprobe"); }

struct Run {
  bool ok = false;
  std::string out;
  std::string err;
};

// Runs a program to its end (at most 100 s) and keeps what it printed.
inline Run run(const std::filesystem::path& program, std::vector<std::string> args) {
  platform::process::Command c;
  c.program = program;
  c.args = std::move(args);
  c.out = platform::process::Stream::pipe;
  c.err = platform::process::Stream::pipe;
  auto child = platform::process::spawn(c);
  Run r;
  if (!child) return r;
  // FFmpeg's meter prints little; reading the error output to its end first is safe.
  auto err = platform::process::read_all(child->err);
  auto out = platform::process::read_all(child->out);
  auto status = child->wait_for(std::chrono::seconds(100));
  if (!status || !*status) {
    ADD_FAILURE() << program << " did not end within 100 seconds";
    child->terminate();
    return r;
  }
  r.ok = (*status)->success();
  r.out = out.value_or("");
  r.err = err.value_or("");
  return r;
}

inline bool make(std::vector<std::string> args) {
  std::vector<std::string> full = {"-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = run(ffmpeg(), full);
  if (!r.ok) ADD_FAILURE() << "ffmpeg failed: " << r.err;
  return r.ok;
}

struct Loudness {
  double integrated = NAN;
  double true_peak = NAN;
};

// Integrated loudness and true peak by FFmpeg's own EBU R128 filter.
inline Loudness ebur128(const std::filesystem::path& file) {
  auto r = run(ffmpeg(), {"-hide_banner", "-nostdin", "-nostats", "-i", "file:" + file.string(), "-map", "0:a:0", "-af",
                          "ebur128=peak=true", "-f", "null", "-"});
  Loudness l;
  std::smatch m;
  const std::string& t = r.err;
  auto summary = t.rfind("Summary:");
  const std::string tail = summary == std::string::npos ? t : t.substr(summary);
  if (std::regex_search(tail, m, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)"))) l.integrated = std::stod(m[1]);
  if (std::regex_search(tail, m, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)"))) l.true_peak = std::stod(m[1]);
  return l;
}

inline std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The MD5 of a file's streams chosen by `map`, copied without decoding.
inline std::string packet_md5(const std::filesystem::path& file, const std::string& map) {
  auto r = run(ffmpeg(), {"-hide_banner", "-nostdin", "-loglevel", "error", "-i", "file:" + file.string(), "-map", map,
                          "-c", "copy", "-f", "md5", "-"});
  return r.out;
}

// Lines of ffprobe's compact output for `entries` (e.g. "stream=codec_type").
inline std::string probe_entries(const std::filesystem::path& file, const std::string& entries,
                                 const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"-v", "error", "-show_entries", entries, "-of", "csv=p=0"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file:" + file.string());
  return run(ffprobe(), args).out;
}

// Files under `folder` whose names hold ".part".
inline std::vector<std::string> parts_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().find(".part") != std::string::npos) found.push_back(e.path().filename().string());
  return found;
}

// Writes a 32-bit float WAV by hand (FFmpeg's encoders never write NaN on purpose).
inline void write_float_wav(const std::filesystem::path& file, const std::vector<float>& samples, std::uint16_t channels,
                            std::uint32_t rate) {
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 4);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);
  u16(channels);
  u32(rate);
  u32(rate * channels * 4);
  u16(static_cast<std::uint16_t>(channels * 4));
  u16(32);
  out.write("data", 4);
  u32(data);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(data));
}

}  // namespace leveler_test
