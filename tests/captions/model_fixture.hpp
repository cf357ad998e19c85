// Tiny Whisper models written in the real formats (config.json,
// tokenizer.json, model.safetensors in F32, F16 or BF16), for tests that must
// never download a model: random weights for the numerics, or weights that
// script what the decoder chooses at each position.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace captions_test {

enum class Dtype { f32, f16, bf16 };

struct TensorData {
  std::vector<std::size_t> shape;
  std::vector<float> values;
};
using Weights = std::map<std::string, TensorData>;

// The safetensors file of `weights` (names sorted, tensors packed in order).
std::string safetensors_bytes(const Weights& weights, Dtype dtype);

struct Spec {
  std::size_t mels = 80;
  std::size_t d = 16;
  std::size_t encoder_heads = 2;
  std::size_t decoder_heads = 2;
  std::size_t encoder_layers = 1;
  std::size_t decoder_layers = 1;
  std::size_t target_positions = 448;
  bool multilingual = false;                        // vocabulary of 51,865, several languages
  std::uint32_t english_text_tokens = 64;           // text tokens of an English-only vocabulary
  std::vector<std::string> languages = {"en"};
};

// Where the tokens lie: text ids 0 … eot−1 (the first few have words),
// then the special tokens, the languages, and 1501 timestamps.
struct Ids {
  std::uint32_t eot, sot, first_language, translate, transcribe, start_of_lm, start_of_prev, no_speech,
      no_timestamps;
  std::uint64_t timestamp_begin, vocab;
  std::uint32_t language(std::size_t i) const { return first_language + static_cast<std::uint32_t>(i); }
  std::uint32_t timestamp(std::uint32_t step) const { return static_cast<std::uint32_t>(timestamp_begin + step); }
};
Ids ids_of(const Spec& spec);

// Text token i has the word " w<i>" (for i < 64).
std::string word_of(std::uint32_t token);

std::string config_json(const Spec& spec);
std::string tokenizer_json(const Spec& spec);
// Every tensor the loader reads, with small random values.
Weights random_weights(const Spec& spec, std::uint64_t seed);

// Writes the three files into `folder`.
void write_model(const std::filesystem::path& folder, const Spec& spec, const Weights& weights,
                 Dtype dtype = Dtype::f32);

// Weights whose decoder, whatever the audio, chooses `script[p]` at position p
// (the first of the listed tokens that the rules allow)
// (attention and MLP add nothing; positions point at chosen tokens). A
// position without a script repeats its input token's direction.
Weights scripted_weights(const Spec& spec, const std::vector<std::vector<std::uint32_t>>& script, std::uint64_t seed = 7);

}  // namespace captions_test
