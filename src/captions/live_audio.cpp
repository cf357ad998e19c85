#include "captions/live_audio.hpp"

#include <cstdio>

namespace captions::live {

std::optional<TakenBlock> take_block(CaptureBuffer& buffer) {
  const std::size_t buffered = buffer.samples.size();
  const bool full = buffered >= block_samples;
  if (!full && !(buffer.ended && buffered >= shortest_tail)) {
    if (buffer.ended) buffer.samples.clear();
    return std::nullopt;
  }
  TakenBlock block;
  block.start = static_cast<double>(buffer.total_samples - buffered) / 16000.0;
  const std::size_t n = full ? block_samples : buffered;
  block.samples.assign(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(n));
  buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(n));
  block.samples.resize(block_samples, 0.0f);
  block.dropped = std::exchange(buffer.dropped_samples, 0);
  return block;
}

void pump_chunk(CaptureBuffer& buffer, PumpState& state, std::vector<float> chunk, bool discard,
                std::chrono::steady_clock::time_point now) {
  if (!discard && state.previous_discarded) state.resume_at = now + std::chrono::seconds(1);
  state.previous_discarded = discard;
  const bool guarded = !discard && state.resume_at && now < *state.resume_at;
  std::lock_guard lock(buffer.mutex);
  buffer.total_samples += chunk.size();
  if (discard || guarded) {
    buffer.samples.clear();
    return;
  }
  buffer.samples.insert(buffer.samples.end(), chunk.begin(), chunk.end());
  if (buffer.samples.size() > buffer_limit) {
    const std::size_t excess = buffer.samples.size() - buffer_limit;
    buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<std::ptrdiff_t>(excess));
    buffer.dropped_samples += excess;
  }
}

void capture_pump(media::capture::AudioCapture source, core::blocking::CancelToken stop, Flag paused,
                  std::shared_ptr<mute::InputGate> gate, std::shared_ptr<CaptureBuffer> buffer) {
  PumpState state;
  while (!stop.is_cancelled()) {
    auto block = source.read_block();
    if (!block || !*block) {
      std::lock_guard lock(buffer->mutex);
      if (!block) buffer->error = block.error();
      buffer->ended = true;
      return;
    }
    const bool discard = paused->load(std::memory_order_relaxed) || gate->muted();
    pump_chunk(*buffer, state, std::move(**block), discard, std::chrono::steady_clock::now());
  }
}

void transcription_loop(LoopInputs in) {
  const bool has_worker = !in.translated.empty();
  std::optional<core::blocking::Sender<BlockMessage>> sender;
  std::optional<std::thread> worker;
  if (has_worker) {
    auto [tx, rx] = core::blocking::make_channel<BlockMessage>();
    sender.emplace(std::move(tx));
    worker.emplace(caption_worker, std::move(rx), std::move(in.translated), std::move(in.translation), in.session,
                   in.stop, in.at_sentence_ends);
  }
  LiveSession& session = *in.session;
  const auto discard = [&] { return session.paused() || session.gate()->muted(); };
  std::optional<std::string> end_text;
  while (!in.stop.is_cancelled()) {
    if (session.paused()) {
      in.spoken.clear_when_held(true, session);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const bool muted = session.gate()->muted();
    in.spoken.clear_when_held(muted, session);
    if (muted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::optional<TakenBlock> block;
    bool ended = false;
    std::optional<std::string> error;
    {
      std::lock_guard lock(in.buffer->mutex);
      block = take_block(*in.buffer);
      ended = in.buffer->ended;
      error = in.buffer->error;
    }
    if (!block) {
      if (ended) {
        end_text = error ? *error
                         : std::string(in.application ? "The application stopped its audio" : "Microphone disconnected");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (discard()) continue;
    const auto started = std::chrono::steady_clock::now();
    auto result = in.transcriber(std::move(block->samples), in.stop);
    if (!result) {
      if (!in.stop.is_cancelled()) end_text = result.error();
      break;
    }
    if (in.stop.is_cancelled()) break;
    if (discard()) {
      in.spoken.clear_when_held(true, session);
      continue;
    }
    if (auto published = publish_block(in.spoken, result->segments, block->start, result->language,
                                       in.translated_to_english, session, sender ? &*sender : nullptr);
        !published) {
      end_text = published.error();
      break;
    }
    char text[160];
    std::snprintf(text, sizeof text, "Listening. Last inference %.1fs. Skipped %.1fs of backlog.",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                  static_cast<double>(block->dropped) / 16000.0);
    session.set_message(text);
  }
  in.spoken.finish();
  if (sender) sender->close();
  { CaptionOutput released = std::move(in.spoken); }
  in.transcriber = nullptr;
  in.stop.cancel();
  if (in.source) in.source->stop();
  if (in.pump.joinable()) in.pump.join();
  if (worker && worker->joinable()) worker->join();
  if (in.watcher && in.watcher->joinable()) {
    in.watcher->join();
    session.gate()->set_reason(std::nullopt);
  }
  session.set_message(end_text.value_or("Stopped"));
  if (in.ended) in.ended->store(true);
}

}  // namespace captions::live
