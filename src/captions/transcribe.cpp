#include "captions/transcribe.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace captions::audio {

SampleSource SampleSource::from_samples(std::vector<float> samples) {
  SampleSource s;
  s.samples = std::move(samples);
  return s;
}

SampleSource SampleSource::from_reader(std::unique_ptr<SampleReader> reader) {
  SampleSource s;
  s.decoder = std::move(reader);
  return s;
}

}  // namespace captions::audio

namespace captions::transcribe {
namespace {

constexpr std::size_t kWindow = 480000;
constexpr std::size_t kMinSamples = 1600;
constexpr std::size_t kGateChunk = 1600;
constexpr std::size_t kReadBlock = 65536;
constexpr double kTemperatures[] = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
constexpr double kCompressionLimit = 2.4;
constexpr double kLogprobLimit = -1.0;
constexpr double kNoSpeechLimit = 0.6;
constexpr double kPromptTemperatureLimit = 0.5;
constexpr std::size_t kPromptKept = 223;
constexpr std::uint64_t kPromptAge = 12000;
constexpr std::uint64_t kMultilingualVocab = 51865;
constexpr std::uint64_t kSeed = 24301;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// A key whose integer order is the IEEE total order of the floats.
std::int32_t total_order(float f) {
  const auto i = std::bit_cast<std::int32_t>(f);
  return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
}

double log_sum_exp(std::span<const float> logits) {
  float m = kNegInf;
  for (float l : logits) m = std::max(m, l);
  if (m == kNegInf) return -std::numeric_limits<double>::infinity();
  double sum = 0;
  for (float l : logits) sum += std::exp(static_cast<double>(l) - m);
  return std::log(sum) + m;
}

std::size_t argmax(std::span<const float> logits) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < logits.size(); ++i) {
    if (total_order(logits[i]) >= total_order(logits[best])) best = i;
  }
  return best;
}

void forbid(std::vector<float>& logits, std::uint64_t from, std::uint64_t to) {
  to = std::min<std::uint64_t>(to, logits.size());
  for (std::uint64_t i = from; i < to; ++i) logits[i] = kNegInf;
}

double compression_ratio(const std::string& text) {
  if (text.empty()) return 0;
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<Bytef> out(size);
  if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 6) !=
      Z_OK)
    return 0;
  return static_cast<double>(text.size()) / static_cast<double>(size);
}

bool is_multilingual(const whisper::Model& model) { return model.config.vocab_size >= kMultilingualVocab; }

}  // namespace

double next_uniform(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z = z ^ (z >> 31);
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

std::string tokens_to_text(const std::vector<std::string>& token_bytes, std::span<const std::uint32_t> ids) {
  std::string bytes;
  for (std::uint32_t id : ids) {
    if (id < token_bytes.size()) bytes += token_bytes[id];
  }
  return core::text::lossy_utf8(bytes);
}

core::Result<Attempt> decode_window(whisper::Model& model, std::span<const std::uint32_t> prompt,
                                    std::size_t sot_position, double temperature, std::uint64_t& sampler,
                                    const core::blocking::CancelToken& cancel) {
  const auto& tok = model.tokenizer;
  const std::uint64_t vocab = model.config.vocab_size;
  const std::uint64_t tb = tok.timestamp_begin;
  const std::uint64_t max_positions = model.config.max_target_positions;
  if (prompt.empty() || sot_position >= prompt.size()) return core::fail("the prompt has no start-of-transcript token");

  model.clear_kv_cache();
  auto hidden = model.decode(prompt);
  if (!hidden) return std::unexpected(hidden.error());
  Attempt attempt;
  attempt.temperature = temperature;
  {
    auto sot_logits = model.logits_at(*hidden, sot_position);
    if (!sot_logits) return std::unexpected(sot_logits.error());
    const double lse = log_sum_exp(*sot_logits);
    attempt.no_speech_prob =
        tok.no_speech < sot_logits->size() ? std::exp(static_cast<double>((*sot_logits)[tok.no_speech]) - lse) : 0.0;
  }
  auto current = model.logits_at(*hidden, prompt.size() - 1);
  if (!current) return std::unexpected(current.error());
  std::vector<float> logits = std::move(*current);
  std::vector<double> weights;
  std::size_t steps = 0;
  double sum = 0;
  std::optional<std::uint64_t> last_timestamp;
  auto& chosen = attempt.tokens;
  for (;;) {
    if (cancel.is_cancelled()) return core::cancelled();
    forbid(logits, static_cast<std::uint64_t>(tok.eot) + 1, tb);
    for (std::uint32_t id : model.suppress_tokens) {
      if (id < vocab && id < logits.size()) logits[id] = kNegInf;
    }
    bool strict = true;
    if (!chosen.empty()) {
      const std::uint64_t last = chosen.back();
      if (last >= tb) {
        const bool previous_is_timestamp = chosen.size() < 2 || chosen[chosen.size() - 2] >= tb;
        if (previous_is_timestamp) {
          forbid(logits, tb, logits.size());
        } else {
          forbid(logits, 0, tok.eot);
          strict = false;
        }
      }
    }
    if (chosen.empty()) {
      for (std::uint32_t id : model.begin_suppress_tokens) {
        if (id < vocab && id < logits.size()) logits[id] = kNegInf;
      }
    }
    if (last_timestamp) forbid(logits, tb, strict ? *last_timestamp + 1 : *last_timestamp);
    if (chosen.empty()) {
      forbid(logits, 0, tb);
      forbid(logits, tb + 51, logits.size());
    }
    if (tb < logits.size()) {
      const double timestamps = log_sum_exp(std::span<const float>(logits).subspan(tb));
      float best_text = kNegInf;
      for (std::uint64_t i = 0; i < tb; ++i) best_text = std::max(best_text, logits[i]);
      if (timestamps > best_text) forbid(logits, 0, tb);
    }

    std::size_t pick = argmax(logits);
    if (temperature > 0) {
      float m = kNegInf;
      for (float l : logits) m = std::max(m, l);
      weights.resize(logits.size());
      double total = 0;
      for (std::size_t i = 0; i < logits.size(); ++i) {
        weights[i] = std::exp((static_cast<double>(logits[i]) - m) / temperature);
        total += weights[i];
      }
      double r = next_uniform(sampler) * total;
      for (std::size_t i = 0; i < weights.size(); ++i) {
        if (weights[i] > r) {
          pick = i;
          break;
        }
        r -= weights[i];
      }
    }
    sum += static_cast<double>(logits[pick]) - log_sum_exp(logits);
    ++steps;
    if (pick == tok.eot) break;
    chosen.push_back(static_cast<std::uint32_t>(pick));
    if (pick >= tb) last_timestamp = pick;
    if (prompt.size() + chosen.size() >= max_positions) break;
    const std::uint32_t next[] = {static_cast<std::uint32_t>(pick)};
    auto step = model.decode(next);
    if (!step) return std::unexpected(step.error());
    auto step_logits = model.logits_at(*step, 0);
    if (!step_logits) return std::unexpected(step_logits.error());
    logits = std::move(*step_logits);
    if (steps >= max_positions / 2) break;
  }
  const std::string text(core::text::trim(tokens_to_text(tok.token_bytes, chosen)));
  attempt.compression_ratio = compression_ratio(text);
  attempt.avg_logprob = sum / static_cast<double>(chosen.size() + 1);
  return attempt;
}

Split split_segments(std::span<const std::uint32_t> tokens, std::uint64_t tb) {
  Split split;
  const std::size_t n = tokens.size();
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i < n; ++i) {
    if (tokens[i - 1] >= tb && tokens[i] >= tb) ends.push_back(i);
  }
  const bool single_end = n >= 2 && tokens[n - 2] < tb && tokens[n - 1] >= tb;
  const auto step_of = [&](std::uint32_t t) -> std::uint64_t { return t >= tb ? t - tb : 0; };
  if (!ends.empty()) {
    if (single_end) ends.push_back(n);
    std::size_t begin = 0;
    for (std::size_t end : ends) {
      TokenSegment s;
      s.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(begin), tokens.begin() + static_cast<std::ptrdiff_t>(end));
      if (!s.tokens.empty()) {
        s.start_step = step_of(s.tokens.front());
        s.end_step = step_of(s.tokens.back());
      }
      split.segments.push_back(std::move(s));
      begin = end;
    }
    if (!single_end && !split.segments.empty() && !split.segments.back().tokens.empty())
      split.seek_step = step_of(split.segments.back().tokens.back());
    return split;
  }
  TokenSegment s;
  s.tokens.assign(tokens.begin(), tokens.end());
  if (n > 0 && tokens[0] >= tb) s.start_step = tokens[0] - tb;
  for (std::size_t i = n; i-- > 0;) {
    if (tokens[i] >= tb) {
      if (tokens[i] - tb != 0) s.end_step = tokens[i] - tb;
      break;
    }
  }
  split.segments.push_back(std::move(s));
  return split;
}

namespace {

// Brings the source up to `until` samples past its front, as far as the reader goes.
core::Status fill(audio::SampleSource& source, std::size_t until) {
  while (source.samples.size() < until && source.decoder) {
    auto got = source.decoder->read(source.read_buffer, kReadBlock);
    if (!got) return std::unexpected(got.error());
    if (*got) {
      source.samples.insert(source.samples.end(), source.read_buffer.begin(), source.read_buffer.end());
      continue;
    }
    auto finished = source.decoder->finish();
    source.decoder.reset();
    if (!finished) return finished;
  }
  return {};
}

bool has_speech(std::span<const float> samples) {
  for (std::size_t begin = 0; begin < samples.size(); begin += kGateChunk) {
    const std::size_t end = std::min(samples.size(), begin + kGateChunk);
    float sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += samples[i] * samples[i];
    if (sum / static_cast<float>(end - begin) >= 1e-5f) return true;
  }
  return false;
}

bool needs_retry(const Attempt& a) {
  if (a.no_speech_prob > kNoSpeechLimit && a.avg_logprob < kLogprobLimit) return false;
  return a.compression_ratio > kCompressionLimit || a.avg_logprob < kLogprobLimit;
}

bool better(const Attempt& later, const Attempt& kept) {
  const bool later_ok = later.compression_ratio <= kCompressionLimit;
  const bool kept_ok = kept.compression_ratio <= kCompressionLimit;
  if (later_ok && !kept_ok) return true;
  return later_ok == kept_ok && later.avg_logprob > kept.avg_logprob;
}

}  // namespace

core::Result<Transcription> transcribe(whisper::Model& model, audio::SampleSource& source,
                                       const TranscribeOptions& options, const Progress& progress,
                                       const core::blocking::CancelToken& cancel) {
  const auto& tok = model.tokenizer;
  const bool multilingual = is_multilingual(model);
  std::optional<std::string> language;
  std::optional<std::uint32_t> language_token;
  if (options.language && multilingual) {
    for (const auto& [code, id] : tok.languages) {
      if (code == *options.language) {
        language = code;
        language_token = id;
      }
    }
    if (!language)
      return core::fail("This model does not know the language `" + *options.language +
                        "`. Choose another language or Detect.");
  }
  const auto report = [&](double seconds) {
    if (progress) progress(seconds);
  };

  std::uint64_t position = 0, prompt_reset = 0, sampler = kSeed;
  std::vector<std::uint32_t> prompt;
  Transcription result;
  for (;;) {
    if (cancel.is_cancelled()) return core::cancelled();
    const std::uint64_t w = position * 160;
    if (w > source.consumed) {
      const std::uint64_t drop = std::min<std::uint64_t>(w - source.consumed, source.samples.size());
      source.samples.erase(source.samples.begin(), source.samples.begin() + static_cast<std::ptrdiff_t>(drop));
      source.consumed += drop;
    }
    if (auto filled = fill(source, static_cast<std::size_t>(w + kWindow - source.consumed)); !filled)
      return std::unexpected(filled.error());
    const std::size_t offset = static_cast<std::size_t>(w - source.consumed);
    const std::size_t available = source.samples.size() > offset ? source.samples.size() - offset : 0;
    const std::size_t n = std::min(available, kWindow);
    if (n < kMinSamples) break;
    const std::span<const float> window(source.samples.data() + offset, n);
    const std::uint64_t frames = std::min<std::uint64_t>(n / 160, 3000);
    const double s = static_cast<double>(w) / 16000.0;
    const double e = s + static_cast<double>(frames) * 0.01;

    if (!has_speech(window)) {
      prompt.clear();
      report(e);
      position += frames;
      continue;
    }
    auto features = model.mel.log_mel(window, model.runner());
    if (!features) return std::unexpected(features.error());
    auto audio = model.encode(*features);
    if (!audio) return std::unexpected(audio.error());
    if (auto set = model.set_cross_kv(*audio); !set) return std::unexpected(set.error());

    if (multilingual && !language_token) {
      if (tok.languages.empty()) return core::fail("the tokenizer lists no languages");
      model.clear_kv_cache();
      const std::uint32_t sot[] = {tok.sot};
      auto hidden = model.decode(sot);
      if (!hidden) return std::unexpected(hidden.error());
      auto logits = model.logits_at(*hidden, 0);
      if (!logits) return std::unexpected(logits.error());
      std::size_t best = 0;
      for (std::size_t i = 0; i < tok.languages.size(); ++i) {
        const std::uint32_t id = tok.languages[i].second;
        const std::uint32_t best_id = tok.languages[best].second;
        if (id < logits->size() &&
            (best_id >= logits->size() || total_order((*logits)[id]) >= total_order((*logits)[best_id])))
          best = i;
      }
      language = tok.languages[best].first;
      language_token = tok.languages[best].second;
    }
    std::vector<std::uint32_t> start{tok.sot};
    if (multilingual) {
      start.push_back(*language_token);
      start.push_back(options.translate ? tok.translate : tok.transcribe);
    }
    if (position - prompt_reset >= kPromptAge) {
      prompt.clear();
      prompt_reset = position;
    }
    std::vector<std::uint32_t> tokens;
    if (!prompt.empty()) {
      tokens.push_back(tok.start_of_prev);
      tokens.insert(tokens.end(), prompt.begin(), prompt.end());
    }
    const std::size_t sot_position = tokens.size();
    tokens.insert(tokens.end(), start.begin(), start.end());

    std::optional<Attempt> kept;
    std::optional<Attempt> accepted;
    for (double temperature : kTemperatures) {
      auto attempt = decode_window(model, tokens, sot_position, temperature, sampler, cancel);
      if (!attempt) return std::unexpected(attempt.error());
      if (!needs_retry(*attempt)) {
        accepted = std::move(*attempt);
        break;
      }
      if (!kept || better(*attempt, *kept)) kept = std::move(*attempt);
    }
    const Attempt& chosen = accepted ? *accepted : *kept;
    if (chosen.no_speech_prob > kNoSpeechLimit && chosen.avg_logprob < kLogprobLimit) {
      prompt.clear();
      report(e);
      position += frames;
      continue;
    }
    const Split split = split_segments(chosen.tokens, tok.timestamp_begin);
    for (const TokenSegment& segment : split.segments) {
      const std::string text(core::text::trim(tokens_to_text(tok.token_bytes, segment.tokens)));
      const double start_time = s + static_cast<double>(segment.start_step) * 0.02;
      const double end_time =
          segment.end_step ? std::min(e, s + static_cast<double>(*segment.end_step) * 0.02) : e;
      if (!(end_time > start_time) || text.empty()) continue;
      result.segments.push_back({text, start_time, end_time});
      prompt.insert(prompt.end(), segment.tokens.begin(), segment.tokens.end());
    }
    if (chosen.avg_logprob < kLogprobLimit || chosen.compression_ratio > kCompressionLimit ||
        chosen.temperature > kPromptTemperatureLimit)
      prompt.clear();
    if (prompt.size() > kPromptKept) prompt.erase(prompt.begin(), prompt.end() - kPromptKept);
    std::uint64_t advance = split.seek_step ? std::min<std::uint64_t>(2 * *split.seek_step, frames) : frames;
    advance = std::max<std::uint64_t>(advance, 1);
    report(s + static_cast<double>(advance) * 0.01);
    position += advance;
  }
  result.language = multilingual ? language : std::nullopt;
  return result;
}

}  // namespace captions::transcribe
