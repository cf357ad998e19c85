// A loaded Whisper model and the network pass on the CPU in 32-bit floats:
// the encoder of one 30-second window, the cross-attention keys and values
// of that window, the decoder with its self-attention cache, and the logits
// of one position.
//
//   auto model = captions::whisper::load_model(folder, {.threads = 8});
//   auto audio = model->encode(features);          // (1, 1500, d_model)
//   model->set_cross_kv(*audio);
//   auto hidden = model->decode(prompt);           // extends the cache
//   auto logits = model->logits_at(*hidden, prompt.size() - 1);
//
// Threads: a model is used by one thread at a time (decoding changes its
// caches); separate models may run on separate threads at once. Each model
// has its own worker pool of `threads` (the caller included) and sets the
// process-wide BLAS thread count to the same number; its own work never runs
// during a BLAS call. The same count gives the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "captions/mel.hpp"
#include "captions/tensor.hpp"
#include "captions/tokenizer.hpp"
#include "core/result.hpp"

namespace captions {
class Pool;
}

namespace captions::whisper {

using tensor::Tensor;

// The contents of config.json.
struct Config {
  std::uint64_t num_mel_bins = 0;
  std::uint64_t max_source_positions = 0;
  std::uint64_t d_model = 0;
  std::uint64_t encoder_attention_heads = 0;
  std::uint64_t encoder_layers = 0;
  std::uint64_t vocab_size = 0;
  std::uint64_t max_target_positions = 0;
  std::uint64_t decoder_attention_heads = 0;
  std::uint64_t decoder_layers = 0;
  std::vector<std::uint32_t> suppress_tokens;
  std::vector<std::uint32_t> begin_suppress_tokens;
};

// Parses config.json; failures read "<file>: <the JSON reader's fault>".
core::Result<Config> parse_config(const std::filesystem::path& file, std::string_view text);

struct Linear {
  Tensor weight;  // (out, in)
  Tensor bias;    // (out), empty when the layer has none
};

struct Conv1d {
  Tensor weight;  // (out, in, 3)
  Tensor bias;    // (out)
  std::size_t padding = 1;
  std::size_t stride = 1;
};

struct LayerNorm {
  Tensor weight;
  Tensor bias;
};

// q_proj, k_proj and v_proj are kept as one (3·d, d) product, rows in that
// order, so one BLAS call projects all three; k_proj's bias is zero.
struct Attention {
  Linear qkv;
  Linear out_proj;
  std::size_t n_head = 0;

  // Reads q_proj, k_proj (no bias), v_proj and out_proj under `prefix`.
  static core::Result<Attention> load(const tensor::SafeTensors& file, const std::string& prefix, std::size_t d,
                                      std::size_t n_head);
};

struct Block {
  Attention self_attn;
  LayerNorm self_attn_layer_norm;
  std::optional<Attention> encoder_attn;  // decoder blocks only
  std::optional<LayerNorm> encoder_attn_layer_norm;
  Linear fc1;  // d → 4·d
  Linear fc2;  // 4·d → d
  LayerNorm final_layer_norm;

  static core::Result<Block> load(const tensor::SafeTensors& file, const std::string& prefix, std::size_t d,
                                  std::size_t n_head, bool cross_attention);
};

core::Result<std::vector<Block>> load_blocks(const tensor::SafeTensors& file, const std::string& prefix,
                                             std::size_t d, std::size_t n_head, bool cross_attention,
                                             std::size_t count);

// The encoder's positional table (S, d): sines in columns [0, d/2), cosines after.
core::Result<Tensor> sinusoids(std::size_t positions, std::size_t d);

// An n × (c + n) matrix, −∞ where j > i + c and 0 elsewhere.
std::vector<float> causal_mask(std::size_t n, std::size_t cached);

struct LoadOptions {
  // Worker threads of the model, the caller included; 0: the logical processors.
  std::size_t threads = 0;
};

class Model {
 public:
  Model();
  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model();

  Config config;
  Conv1d conv1;
  Conv1d conv2;
  Tensor encoder_positions;
  std::vector<Block> encoder_blocks;
  LayerNorm encoder_layer_norm;
  Tensor embed_tokens;
  Tensor embed_positions;
  std::vector<Block> decoder_blocks;
  LayerNorm decoder_layer_norm;
  Tokenizer tokenizer;
  mel::MelFrontEnd mel;
  std::vector<std::uint32_t> suppress_tokens;
  std::vector<std::uint32_t> begin_suppress_tokens;

  // (1, num_mel_bins, 3000) features → (1, 1500, d_model) audio features.
  core::Result<Tensor> encode(const Tensor& features);
  // Replaces the cross-attention keys and values with those of `audio`.
  core::Status set_cross_kv(const Tensor& audio);
  // Empties the self-attention cache (the next decode starts at position 0).
  void clear_kv_cache();
  // Runs the decoder over `tokens` after the cached ones: (1, n, d_model).
  core::Result<Tensor> decode(std::span<const std::uint32_t> tokens);
  // The vocab_size logits at `position` of `hidden`.
  core::Result<std::vector<float>> logits_at(const Tensor& hidden, std::size_t position);

  // Tokens in the self-attention cache.
  std::size_t cached_length() const;
  // The worker count the model was loaded with.
  std::size_t threads() const;
  // Runs `task(i)` for i in [0, count) on the model's pool.
  mel::Runner runner();

 private:
  friend core::Result<Model> load_model(const std::filesystem::path&, const LoadOptions&);
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
  Pool& pool();
};

// Loads the model folder (config.json, tokenizer.json, model.safetensors).
// Failures are one line: "<file>: <reason>", "missing special token <name>"
// or "<folder>: <reason>". Nothing is kept of a failed load.
core::Result<Model> load_model(const std::filesystem::path& folder, const LoadOptions& options = {});

}  // namespace captions::whisper
