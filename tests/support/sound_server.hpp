// A private sound server for live-audio tests: the system's pulseaudio with
// its own runtime and home folders, no default configuration, a unix socket
// and one null output ("kivo_null", whose monitor "kivo_null.monitor" records
// what is played into it). It runs through the program's child-process layer
// and is stopped by its own id when the object goes away; while it lives,
// PULSE_SERVER points this process and its children at it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class SoundServer {
 public:
  static constexpr const char* sink = "kivo_null";
  static constexpr const char* monitor = "kivo_null.monitor";

  // Starts the server and waits (up to 20 s) until it answers; `available()`
  // tells whether it did, `why_not()` why not.
  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  bool available() const { return server_.has_value(); }
  const std::string& why_not() const { return why_not_; }
  // "unix:<socket>", as PULSE_SERVER takes it.
  const std::string& address() const { return address_; }

  // Runs pactl with `args` against this server (20 s at most); its output,
  // or nullopt when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& args);

  // Plays a sound file into `sink` with paplay; the child plays until it is
  // dropped or the file ends.
  platform::process::Child play(const std::filesystem::path& file, const std::string& sink = SoundServer::sink);

  // The paplay command line that `play` runs, for a test's own child to run.
  std::vector<std::string> play_args(const std::filesystem::path& file, const std::string& sink = SoundServer::sink) const;

 private:
  TempDir dir_;
  std::optional<platform::process::Child> server_;
  std::string address_;
  std::string why_not_;
  std::optional<std::string> old_server_;
};

// Writes a WAV of a sine tone (48 kHz stereo, 16-bit) made by FFmpeg; false
// when FFmpeg failed.
bool make_tone(const std::filesystem::path& file, double frequency, double seconds, double volume = 0.5);

// The strongest frequency among `candidates` in a 16 kHz block (a single-bin
// correlation each), and the block's RMS level.
double strongest_of(const std::vector<float>& samples, const std::vector<double>& candidates);
double rms(const std::vector<float>& samples);

}  // namespace test_support
