// The audio half of a running live session: the capture pump appends the
// source's samples to a shared buffer (or throws them away while captions are
// paused or the followed input is silent), and the transcription loop cuts the
// buffer into 4-second blocks, transcribes each and publishes it. The loop
// decides when the session ends and, on its way out, stops the source and
// joins the session's other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "captions/live_output.hpp"
#include "captions/transcribe.hpp"

namespace captions::live {

inline constexpr std::size_t block_samples = 64'000;
inline constexpr std::size_t shortest_tail = 4'000;
inline constexpr std::size_t buffer_limit = 192'000;

struct CaptureBuffer {
  std::mutex mutex;
  std::deque<float> samples;
  std::optional<std::string> error;
  std::uint64_t total_samples = 0;
  std::uint64_t dropped_samples = 0;
  bool ended = false;
};

// One block taken from the buffer: the samples (padded to 64,000), where it
// starts on the capture clock, and the samples dropped since the last block.
struct TakenBlock {
  std::vector<float> samples;
  double start = 0;
  std::uint64_t dropped = 0;
};

// Takes a block when one is ready (or the padded tail of an ended source);
// empties a short tail of an ended source.
std::optional<TakenBlock> take_block(CaptureBuffer& buffer);

// Appends or discards one chunk; `state` is the pump's own memory of the
// previous chunk and the resume deadline.
struct PumpState {
  bool previous_discarded = false;
  std::optional<std::chrono::steady_clock::time_point> resume_at;
};
void pump_chunk(CaptureBuffer& buffer, PumpState& state, std::vector<float> chunk, bool discard,
                std::chrono::steady_clock::time_point now);

void capture_pump(media::capture::AudioCapture source, core::blocking::CancelToken stop, Flag paused,
                  std::shared_ptr<mute::InputGate> gate, std::shared_ptr<CaptureBuffer> buffer);

// Transcribes one block of 64,000 samples.
using Transcriber = std::function<core::Result<transcribe::Transcription>(std::vector<float> samples,
                                                                          const core::blocking::CancelToken& stop)>;

struct LoopInputs {
  Transcriber transcriber;
  bool translated_to_english = false;  // the engine translates the speech
  CaptionOutput spoken;
  std::vector<CaptionOutput> translated;
  TranslationContext translation;
  bool at_sentence_ends = false;
  std::shared_ptr<LiveSession> session;
  core::blocking::CancelToken stop;
  std::shared_ptr<CaptureBuffer> buffer;
  std::shared_ptr<media::capture::CaptureHandle> source;
  std::thread pump;
  std::optional<std::thread> watcher;
  bool application = false;
  std::shared_ptr<std::atomic<bool>> ended;  // set as the loop's last act
};

void transcription_loop(LoopInputs inputs);

}  // namespace captions::live
