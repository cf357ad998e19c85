#include "captions/whisper.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include "captions/ops.hpp"
#include "captions/pool.hpp"
#include "core/json.hpp"
#include "core/storage.hpp"

namespace captions::whisper {
namespace {

using core::json::Json;
using core::json::Pointer;

// Largest config.json and tokenizer.json read (the real ones are 2 KB and 2.5 MB).
constexpr std::uint64_t kMaxConfigBytes = 1 << 20;
constexpr std::uint64_t kMaxTokenizerBytes = 64ull << 20;
// Bounds that keep every size the configuration sets from allocating without
// limit before a tensor of the file has vouched for it.
constexpr std::uint64_t kMaxWidth = 1 << 16;
constexpr std::uint64_t kMaxSourcePositions = 1 << 16;
constexpr std::uint64_t kMaxMelBins = 1 << 12;
constexpr std::uint64_t kMaxTokenId = 1 << 20;
// The encoder always sees one 30-second window: 3000 frames, 1500 positions.
constexpr std::size_t kAudioPositions = 1500;

core::Status read_id_list(const core::json::ObjectReader& reader, std::string_view key, std::vector<std::uint32_t>& out) {
  const Json* value = reader.find(key);
  if (value == nullptr) return {};
  const Pointer at = reader.pointer_to(key);
  if (!value->is_array())
    return core::fail("invalid type: " + core::json::describe(*value) + ", expected a sequence" +
                      reader.document().where(at));
  for (std::size_t i = 0; i < value->size(); ++i) {
    const Json& item = (*value)[i];
    // The reader gives every non-negative integer as unsigned.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > UINT32_MAX)
      return core::fail("invalid type: " + core::json::describe(item) + ", expected u32" +
                        reader.document().where(at / i));
    out.push_back(static_cast<std::uint32_t>(item.get<std::uint64_t>()));
  }
  return {};
}

std::string key(const std::string& prefix, std::string_view name) { return prefix + "." + std::string(name); }

core::Result<Linear> load_linear(const tensor::SafeTensors& file, const std::string& prefix, std::size_t out,
                                 std::size_t in, bool with_bias) {
  Linear l;
  auto w = file.take(key(prefix, "weight"), {out, in});
  if (!w) return std::unexpected(w.error());
  l.weight = std::move(*w);
  if (with_bias) {
    auto b = file.take(key(prefix, "bias"), {out});
    if (!b) return std::unexpected(b.error());
    l.bias = std::move(*b);
  }
  return l;
}

core::Result<LayerNorm> load_norm(const tensor::SafeTensors& file, const std::string& prefix, std::size_t d) {
  LayerNorm n;
  auto w = file.take(key(prefix, "weight"), {d});
  if (!w) return std::unexpected(w.error());
  auto b = file.take(key(prefix, "bias"), {d});
  if (!b) return std::unexpected(b.error());
  n.weight = std::move(*w);
  n.bias = std::move(*b);
  return n;
}

// Reads a convolution (out, in, 3) and keeps its weight as (out, 3, in): the
// taps of one output then follow the time-major input rows they multiply, so
// the convolution is one product over overlapping rows, without unfolding.
core::Result<Conv1d> load_conv(const tensor::SafeTensors& file, const std::string& prefix, std::size_t out,
                               std::size_t in, std::size_t stride) {
  auto w = file.take(key(prefix, "weight"), {out, in, 3});
  if (!w) return std::unexpected(w.error());
  auto b = file.take(key(prefix, "bias"), {out});
  if (!b) return std::unexpected(b.error());
  auto permuted = Tensor::zeros({out, 3, in});
  if (!permuted) return std::unexpected(permuted.error());
  const float* src = w->data();
  float* dst = permuted->data();
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t c = 0; c < in; ++c)
      for (std::size_t k = 0; k < 3; ++k) dst[(o * 3 + k) * in + c] = src[(o * in + c) * 3 + k];
  Conv1d conv;
  conv.weight = std::move(*permuted);
  conv.bias = std::move(*b);
  conv.stride = stride;
  conv.padding = 1;
  return conv;
}

core::Status check_config(const Config& c) {
  const auto bad = [](const std::string& what) { return core::fail(what); };
  if (c.num_mel_bins < 1 || c.num_mel_bins > kMaxMelBins)
    return bad("num_mel_bins must be from 1 to " + std::to_string(kMaxMelBins));
  if (c.d_model < 4 || c.d_model > kMaxWidth || c.d_model % 2 != 0)
    return bad("d_model must be an even number from 4 to " + std::to_string(kMaxWidth));
  for (auto [name, heads] : {std::pair{"encoder_attention_heads", c.encoder_attention_heads},
                             std::pair{"decoder_attention_heads", c.decoder_attention_heads}}) {
    if (heads < 1 || c.d_model % heads != 0)
      return bad(std::string(name) + " must be at least 1 and divide d_model " + std::to_string(c.d_model));
  }
  if (c.max_source_positions < kAudioPositions || c.max_source_positions > kMaxSourcePositions)
    return bad("max_source_positions must be from 1500 to " + std::to_string(kMaxSourcePositions));
  if (c.max_target_positions < 1) return bad("max_target_positions must be at least 1");
  return {};
}

}  // namespace

core::Result<Config> parse_config(const std::filesystem::path& file, std::string_view text) {
  Config c;
  auto status = core::json::read_object_text(file, text, [&](const core::json::ObjectReader& r) {
    return core::json::first_failure({
        r.required("num_mel_bins", c.num_mel_bins),
        r.required("max_source_positions", c.max_source_positions),
        r.required("d_model", c.d_model),
        r.required("encoder_attention_heads", c.encoder_attention_heads),
        r.required("encoder_layers", c.encoder_layers),
        r.required("vocab_size", c.vocab_size),
        r.required("max_target_positions", c.max_target_positions),
        r.required("decoder_attention_heads", c.decoder_attention_heads),
        r.required("decoder_layers", c.decoder_layers),
        read_id_list(r, "suppress_tokens", c.suppress_tokens),
        read_id_list(r, "begin_suppress_tokens", c.begin_suppress_tokens),
    });
  });
  if (!status) return std::unexpected(status.error());
  return c;
}

core::Result<Attention> Attention::load(const tensor::SafeTensors& file, const std::string& prefix, std::size_t d,
                                        std::size_t n_head) {
  auto q = load_linear(file, key(prefix, "q_proj"), d, d, true);
  if (!q) return std::unexpected(q.error());
  auto k = load_linear(file, key(prefix, "k_proj"), d, d, false);
  if (!k) return std::unexpected(k.error());
  auto v = load_linear(file, key(prefix, "v_proj"), d, d, true);
  if (!v) return std::unexpected(v.error());
  auto out = load_linear(file, key(prefix, "out_proj"), d, d, true);
  if (!out) return std::unexpected(out.error());
  Attention a;
  auto w = Tensor::zeros({3 * d, d});
  auto b = Tensor::zeros({3 * d});
  if (!w) return std::unexpected(w.error());
  if (!b) return std::unexpected(b.error());
  std::memcpy(w->data(), q->weight.data(), d * d * sizeof(float));
  std::memcpy(w->data() + d * d, k->weight.data(), d * d * sizeof(float));
  std::memcpy(w->data() + 2 * d * d, v->weight.data(), d * d * sizeof(float));
  std::memcpy(b->data(), q->bias.data(), d * sizeof(float));
  std::memcpy(b->data() + 2 * d, v->bias.data(), d * sizeof(float));
  a.qkv.weight = std::move(*w);
  a.qkv.bias = std::move(*b);
  a.out_proj = std::move(*out);
  a.n_head = n_head;
  return a;
}

core::Result<Block> Block::load(const tensor::SafeTensors& file, const std::string& prefix, std::size_t d,
                                std::size_t n_head, bool cross_attention) {
  Block b;
  if (cross_attention) {
    auto cross = Attention::load(file, key(prefix, "encoder_attn"), d, n_head);
    if (!cross) return std::unexpected(cross.error());
    auto norm = load_norm(file, key(prefix, "encoder_attn_layer_norm"), d);
    if (!norm) return std::unexpected(norm.error());
    b.encoder_attn = std::move(*cross);
    b.encoder_attn_layer_norm = std::move(*norm);
  }
  auto self = Attention::load(file, key(prefix, "self_attn"), d, n_head);
  if (!self) return std::unexpected(self.error());
  auto self_norm = load_norm(file, key(prefix, "self_attn_layer_norm"), d);
  if (!self_norm) return std::unexpected(self_norm.error());
  auto fc1 = load_linear(file, key(prefix, "fc1"), 4 * d, d, true);
  if (!fc1) return std::unexpected(fc1.error());
  auto fc2 = load_linear(file, key(prefix, "fc2"), d, 4 * d, true);
  if (!fc2) return std::unexpected(fc2.error());
  auto final_norm = load_norm(file, key(prefix, "final_layer_norm"), d);
  if (!final_norm) return std::unexpected(final_norm.error());
  b.self_attn = std::move(*self);
  b.self_attn_layer_norm = std::move(*self_norm);
  b.fc1 = std::move(*fc1);
  b.fc2 = std::move(*fc2);
  b.final_layer_norm = std::move(*final_norm);
  return b;
}

core::Result<std::vector<Block>> load_blocks(const tensor::SafeTensors& file, const std::string& prefix,
                                             std::size_t d, std::size_t n_head, bool cross_attention,
                                             std::size_t count) {
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    auto block = Block::load(file, prefix + ".layers." + std::to_string(i), d, n_head, cross_attention);
    if (!block) return std::unexpected(block.error());
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

core::Result<Tensor> sinusoids(std::size_t positions, std::size_t d) {
  auto table = Tensor::zeros({positions, d});
  if (!table) return table;
  const std::size_t half = d / 2;
  if (half < 2) return core::fail("a positional table needs a width of at least 4");
  const float step = 9.2103405f / static_cast<float>(half - 1);
  std::vector<float> inv(half);
  for (std::size_t j = 0; j < half; ++j) inv[j] = std::exp(-step * static_cast<float>(j));
  float* out = table->data();
  for (std::size_t p = 0; p < positions; ++p) {
    for (std::size_t j = 0; j < half; ++j) {
      const float angle = static_cast<float>(p) * inv[j];
      out[p * d + j] = std::sin(angle);
      out[p * d + half + j] = std::cos(angle);
    }
  }
  return table;
}

std::vector<float> causal_mask(std::size_t n, std::size_t cached) {
  const std::size_t width = cached + n;
  std::vector<float> mask(n * width, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + cached + 1; j < width; ++j) mask[i * width + j] = -std::numeric_limits<float>::infinity();
  return mask;
}

// What the model holds beside its weights: its pool and its two caches.
struct Model::Runtime {
  explicit Runtime(std::size_t threads) : pool(threads), threads(threads) {}
  Pool pool;
  std::size_t threads;
  // Self-attention keys and values per decoder block, room for every target
  // position, the first `cached` rows in use.
  std::vector<std::vector<float>> keys, values;
  std::size_t cached = 0;
  // Cross-attention keys and values per decoder block: positions × (2·d),
  // keys in the first d columns; empty until set_cross_kv.
  std::vector<std::vector<float>> cross;
  std::size_t cross_positions = 0;
};

Model::Model() = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

Pool& Model::pool() { return runtime_->pool; }
std::size_t Model::threads() const { return runtime_ ? runtime_->threads : 1; }
std::size_t Model::cached_length() const { return runtime_ ? runtime_->cached : 0; }

mel::Runner Model::runner() {
  Pool* p = &pool();
  return [p](std::size_t count, const std::function<void(std::size_t)>& task) { p->run(count, task); };
}

void Model::clear_kv_cache() {
  if (runtime_) runtime_->cached = 0;
}

namespace {

// One multi-head attention of `rows` queries over `length` keys, all heads
// on the pool; q, k and v are addressed through their leading dimensions.
void attend_heads(Pool& pool, std::size_t n_head, std::size_t head_size, const float* q, std::size_t ldq,
                  const float* k, std::size_t ldk, const float* v, std::size_t ldv, std::size_t rows,
                  std::size_t length, long causal_offset, float* out, std::size_t ldo) {
  const float scale = 1.0f / std::sqrt(static_cast<float>(head_size));
  const std::size_t row_chunks = std::max<std::size_t>(1, std::min(rows, (pool.size() + n_head - 1) / n_head));
  const std::size_t rows_per = (rows + row_chunks - 1) / row_chunks;
  pool.run(n_head * row_chunks, [&](std::size_t task) {
    const std::size_t h = task / row_chunks;
    const std::size_t r0 = (task % row_chunks) * rows_per;
    const std::size_t r1 = std::min(rows, r0 + rows_per);
    if (r0 >= r1) return;
    std::vector<float> scratch(length);
    const long offset = causal_offset < 0 ? -1 : causal_offset + static_cast<long>(r0);
    ops::attend(q + r0 * ldq + h * head_size, ldq, k + h * head_size, ldk, v + h * head_size, ldv, r1 - r0, length,
                head_size, scale, offset, out + r0 * ldo + h * head_size, ldo, scratch.data());
  });
}

// x += mlp(x): fc2(GELU(fc1(final_layer_norm(x)))).
void mlp(const Block& b, float* x, std::size_t rows, std::size_t d, Pool& pool, std::vector<float>& h,
         std::vector<float>& wide) {
  h.resize(rows * d);
  wide.resize(rows * 4 * d);
  ops::layer_norm(x, rows, d, b.final_layer_norm.weight.data(), b.final_layer_norm.bias.data(), h.data(), pool);
  ops::linear(h.data(), rows, d, b.fc1.weight.data(), b.fc1.bias.data(), 4 * d, wide.data(), 4 * d, pool);
  ops::gelu(wide.data(), rows * 4 * d, pool);
  ops::linear(wide.data(), rows, 4 * d, b.fc2.weight.data(), b.fc2.bias.data(), d, x, d, pool, true);
}

// out (rows × d, time-major) = GELU(conv(in)), `in` time-major with one zero
// row before and after its `in_rows` rows (stride 1 or 2, padding 1, kernel 3).
void conv_gelu(const Conv1d& conv, const float* padded_in, std::size_t channels, std::size_t out_rows, std::size_t d,
               float* out, Pool& pool) {
  // Output row t reads input rows stride·t − 1 … stride·t + 1, which in the
  // padded buffer are rows stride·t + k: one product per tap k, the rows taken
  // with a stride, no unfolded copy of the input.
  for (std::size_t k = 0; k < 3; ++k)
    ops::gemm_nt(out_rows, d, channels, padded_in + k * channels, conv.stride * channels, conv.weight.data() + k * channels,
                 3 * channels, out, d, k == 0 ? 0.0f : 1.0f);
  pool.parallel_for(out_rows, 16, [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t)
      for (std::size_t c = 0; c < d; ++c) out[t * d + c] += conv.bias.data()[c];
  });
  ops::gelu(out, out_rows * d, pool);
}

}  // namespace

core::Result<Tensor> Model::encode(const Tensor& features) {
  const std::size_t m = config.num_mel_bins, d = config.d_model;
  if (features.rank() != 3 || features.dim(0) != 1 || features.dim(1) != m || features.dim(2) != mel::kFrames)
    return core::fail("the encoder takes features of shape " + tensor::shape_text({1, m, mel::kFrames}) + ", not " +
                      tensor::shape_text(features.shape()));
  ops::set_blas_threads(runtime_->threads);
  Pool& p = pool();
  try {
    // Features to time-major rows with a zero row on each side.
    std::vector<float> input((mel::kFrames + 2) * m, 0.0f);
    const float* f = features.data();
    p.parallel_for(mel::kFrames, 64, [&](std::size_t b, std::size_t e) {
      for (std::size_t t = b; t < e; ++t)
        for (std::size_t c = 0; c < m; ++c) input[(t + 1) * m + c] = f[c * mel::kFrames + t];
    });
    std::vector<float> first((mel::kFrames + 2) * d, 0.0f);
    conv_gelu(conv1, input.data(), m, mel::kFrames, d, first.data() + d, p);
    std::vector<float>().swap(input);
    auto audio = Tensor::zeros({1, kAudioPositions, d});
    if (!audio) return audio;
    float* x = audio->data();
    conv_gelu(conv2, first.data(), d, kAudioPositions, d, x, p);
    std::vector<float>().swap(first);
    ops::add(x, encoder_positions.data(), kAudioPositions * d);

    const std::size_t t = kAudioPositions;
    std::vector<float> h(t * d), qkv(t * 3 * d), attn(t * d), wide;
    std::vector<float> scores(t * t);
    for (const Block& b : encoder_blocks) {
      const Attention& a = b.self_attn;
      const std::size_t hs = d / a.n_head;
      ops::layer_norm(x, t, d, b.self_attn_layer_norm.weight.data(), b.self_attn_layer_norm.bias.data(), h.data(), p);
      ops::linear(h.data(), t, d, a.qkv.weight.data(), a.qkv.bias.data(), 3 * d, qkv.data(), 3 * d, p);
      const float scale = 1.0f / std::sqrt(static_cast<float>(hs));
      for (std::size_t head = 0; head < a.n_head; ++head) {
        const float* q = qkv.data() + head * hs;
        const float* k = qkv.data() + d + head * hs;
        const float* v = qkv.data() + 2 * d + head * hs;
        ops::gemm_nt(t, t, hs, q, 3 * d, k, 3 * d, scores.data(), t, 0.0f, scale);
        ops::softmax_rows(scores.data(), t, t, t, p);
        ops::gemm_nn(t, hs, t, scores.data(), t, v, 3 * d, attn.data() + head * hs, d);
      }
      ops::linear(attn.data(), t, d, a.out_proj.weight.data(), a.out_proj.bias.data(), d, x, d, p, true);
      mlp(b, x, t, d, p, h, wide);
    }
    ops::layer_norm(x, t, d, encoder_layer_norm.weight.data(), encoder_layer_norm.bias.data(), x, p);
    return audio;
  } catch (const std::bad_alloc&) {
    return core::fail("not enough memory to run the encoder");
  }
}

core::Status Model::set_cross_kv(const Tensor& audio) {
  const std::size_t d = config.d_model;
  if (audio.rank() != 3 || audio.dim(0) != 1 || audio.dim(2) != d)
    return core::fail("cross-attention takes audio features of shape (1, T, " + std::to_string(d) + "), not " +
                      tensor::shape_text(audio.shape()));
  const std::size_t t = audio.dim(1);
  ops::set_blas_threads(runtime_->threads);
  try {
    runtime_->cross.resize(decoder_blocks.size());
    for (std::size_t i = 0; i < decoder_blocks.size(); ++i) {
      const Block& b = decoder_blocks[i];
      if (!b.encoder_attn) return core::fail("decoder block " + std::to_string(i) + " has no cross-attention");
      auto& kv = runtime_->cross[i];
      kv.resize(t * 2 * d);
      // Rows d … 3d of the fused projection are k_proj and v_proj.
      ops::linear(audio.data(), t, d, b.encoder_attn->qkv.weight.data() + d * d, b.encoder_attn->qkv.bias.data() + d,
                  2 * d, kv.data(), 2 * d, pool());
    }
    runtime_->cross_positions = t;
    return {};
  } catch (const std::bad_alloc&) {
    return core::fail("not enough memory for the cross-attention keys and values");
  }
}

core::Result<Tensor> Model::decode(std::span<const std::uint32_t> tokens) {
  const std::size_t d = config.d_model, n = tokens.size();
  if (n == 0) return core::fail("the decoder needs at least one token");
  Runtime& rt = *runtime_;
  const std::size_t c = decoder_blocks.empty() ? 0 : rt.cached;
  const std::size_t capacity = embed_positions.dim(0);
  if (c + n > capacity)
    return core::fail("positions " + std::to_string(c) + " to " + std::to_string(c + n - 1) +
                      " lie beyond the decoder's " + std::to_string(capacity) + " positions");
  if (rt.cross.size() != decoder_blocks.size())
    return core::fail("the cross-attention keys and values are not set for this window");
  for (std::uint32_t id : tokens) {
    if (id >= embed_tokens.dim(0))
      return core::fail("token id " + std::to_string(id) + " lies outside the vocabulary of " +
                        std::to_string(embed_tokens.dim(0)));
  }
  Pool& p = pool();
  try {
    if (rt.keys.size() != decoder_blocks.size()) {
      rt.keys.assign(decoder_blocks.size(), {});
      rt.values.assign(decoder_blocks.size(), {});
    }
    auto hidden = Tensor::zeros({1, n, d});
    if (!hidden) return hidden;
    float* x = hidden->data();
    for (std::size_t i = 0; i < n; ++i) {
      const float* e = embed_tokens.data() + static_cast<std::size_t>(tokens[i]) * d;
      const float* pos = embed_positions.data() + (c + i) * d;
      for (std::size_t j = 0; j < d; ++j) x[i * d + j] = e[j] + pos[j];
    }
    std::vector<float> h(n * d), qkv(n * 3 * d), attn(n * d), wide;
    const long causal = n >= 2 ? static_cast<long>(c) : -1;
    for (std::size_t i = 0; i < decoder_blocks.size(); ++i) {
      const Block& b = decoder_blocks[i];
      const Attention& self = b.self_attn;
      const std::size_t hs = d / self.n_head;
      auto& keys = rt.keys[i];
      auto& values = rt.values[i];
      if (keys.size() < capacity * d) {
        keys.resize(capacity * d);
        values.resize(capacity * d);
      }
      ops::layer_norm(x, n, d, b.self_attn_layer_norm.weight.data(), b.self_attn_layer_norm.bias.data(), h.data(), p);
      ops::linear(h.data(), n, d, self.qkv.weight.data(), self.qkv.bias.data(), 3 * d, qkv.data(), 3 * d, p);
      for (std::size_t r = 0; r < n; ++r) {
        std::memcpy(keys.data() + (c + r) * d, qkv.data() + r * 3 * d + d, d * sizeof(float));
        std::memcpy(values.data() + (c + r) * d, qkv.data() + r * 3 * d + 2 * d, d * sizeof(float));
      }
      attend_heads(p, self.n_head, hs, qkv.data(), 3 * d, keys.data(), d, values.data(), d, n, c + n, causal,
                   attn.data(), d);
      ops::linear(attn.data(), n, d, self.out_proj.weight.data(), self.out_proj.bias.data(), d, x, d, p, true);

      const Attention& cross = *b.encoder_attn;
      const LayerNorm& cross_norm = *b.encoder_attn_layer_norm;
      ops::layer_norm(x, n, d, cross_norm.weight.data(), cross_norm.bias.data(), h.data(), p);
      ops::linear(h.data(), n, d, cross.qkv.weight.data(), cross.qkv.bias.data(), d, qkv.data(), d, p);
      const auto& kv = rt.cross[i];
      attend_heads(p, cross.n_head, hs, qkv.data(), d, kv.data(), 2 * d, kv.data() + d, 2 * d, n,
                   rt.cross_positions, -1, attn.data(), d);
      ops::linear(attn.data(), n, d, cross.out_proj.weight.data(), cross.out_proj.bias.data(), d, x, d, p, true);
      mlp(b, x, n, d, p, h, wide);
    }
    ops::layer_norm(x, n, d, decoder_layer_norm.weight.data(), decoder_layer_norm.bias.data(), x, p);
    rt.cached = c + n;
    return hidden;
  } catch (const std::bad_alloc&) {
    return core::fail("not enough memory to run the decoder");
  }
}

core::Result<std::vector<float>> Model::logits_at(const Tensor& hidden, std::size_t position) {
  const std::size_t d = config.d_model;
  if (hidden.rank() != 3 || hidden.dim(0) != 1 || hidden.dim(2) != d || position >= hidden.dim(1))
    return core::fail("no position " + std::to_string(position) + " in hidden states of shape " +
                      tensor::shape_text(hidden.shape()));
  std::vector<float> logits(embed_tokens.dim(0));
  ops::gemv(embed_tokens.dim(0), d, embed_tokens.data(), d, hidden.data() + position * d, logits.data());
  return logits;
}

core::Result<Model> load_model(const std::filesystem::path& folder, const LoadOptions& options) {
  const auto config_path = folder / "config.json";
  auto config_text = core::storage::read_file(config_path, kMaxConfigBytes);
  if (!config_text) return core::fail(core::storage::describe(config_path, config_text.error()));
  auto config = parse_config(config_path, *config_text);
  if (!config) return std::unexpected(config.error());
  const std::string where = folder.string() + ": ";
  if (auto ok = check_config(*config); !ok) return core::fail(where + "config.json: " + ok.error());

  const auto tokenizer_path = folder / "tokenizer.json";
  auto tokenizer_text = core::storage::read_file(tokenizer_path, kMaxTokenizerBytes);
  if (!tokenizer_text) return core::fail(core::storage::describe(tokenizer_path, tokenizer_text.error()));
  auto tokenizer_file = parse_tokenizer_file(tokenizer_path, *tokenizer_text);
  std::string().swap(*tokenizer_text);
  if (!tokenizer_file) return std::unexpected(tokenizer_file.error());
  for (const auto& added : tokenizer_file->added_tokens) {
    if (added.id >= kMaxTokenId)
      return core::fail(where + "tokenizer.json: the token id " + std::to_string(added.id) +
                        " is beyond any Whisper vocabulary");
  }
  auto tokenizer = Tokenizer::from_file(*tokenizer_file);
  if (!tokenizer) return std::unexpected(tokenizer.error());
  *tokenizer_file = {};

  const Config& c = *config;
  if (tokenizer->timestamp_begin + 1501 != c.vocab_size)
    return core::fail(where + "the tokenizer and model do not match. Delete the model and download it again.");

  const auto weights_path = folder / "model.safetensors";
  const std::string weights_where = weights_path.string() + ": ";
  const auto fail_weights = [&](const core::Error& e) { return core::fail(weights_where + e); };
  auto file = tensor::SafeTensors::open(weights_path);
  if (!file) return fail_weights(file.error());

  const std::size_t d = c.d_model, m = c.num_mel_bins;
  Model model;
  model.config = c;
  auto conv1 = load_conv(*file, "model.encoder.conv1", d, m, 1);
  if (!conv1) return fail_weights(conv1.error());
  auto conv2 = load_conv(*file, "model.encoder.conv2", d, d, 2);
  if (!conv2) return fail_weights(conv2.error());
  auto positions = sinusoids(c.max_source_positions, d);
  if (!positions) return core::fail(where + positions.error());
  auto encoder = load_blocks(*file, "model.encoder", d, c.encoder_attention_heads, false, c.encoder_layers);
  if (!encoder) return fail_weights(encoder.error());
  auto encoder_norm = load_norm(*file, "model.encoder.layer_norm", d);
  if (!encoder_norm) return fail_weights(encoder_norm.error());
  auto embed = file->take("model.decoder.embed_tokens.weight", {c.vocab_size, d});
  if (!embed) return fail_weights(embed.error());
  auto embed_positions = file->take("model.decoder.embed_positions.weight", {c.max_target_positions, d});
  if (!embed_positions) return fail_weights(embed_positions.error());
  auto decoder = load_blocks(*file, "model.decoder", d, c.decoder_attention_heads, true, c.decoder_layers);
  if (!decoder) return fail_weights(decoder.error());
  auto decoder_norm = load_norm(*file, "model.decoder.layer_norm", d);
  if (!decoder_norm) return fail_weights(decoder_norm.error());
  *file = {};  // the model keeps copies only

  model.conv1 = std::move(*conv1);
  model.conv2 = std::move(*conv2);
  model.encoder_positions = std::move(*positions);
  model.encoder_blocks = std::move(*encoder);
  model.encoder_layer_norm = std::move(*encoder_norm);
  model.embed_tokens = std::move(*embed);
  model.embed_positions = std::move(*embed_positions);
  model.decoder_blocks = std::move(*decoder);
  model.decoder_layer_norm = std::move(*decoder_norm);
  model.tokenizer = std::move(*tokenizer);
  model.mel = mel::MelFrontEnd(m);
  model.suppress_tokens = c.suppress_tokens;
  model.begin_suppress_tokens = c.begin_suppress_tokens;
  if (model.begin_suppress_tokens.empty()) model.begin_suppress_tokens = {220, model.tokenizer.eot};

  std::size_t threads = options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  model.runtime_ = std::make_unique<Model::Runtime>(threads);
  ops::set_blas_threads(threads);
  return model;
}

}  // namespace captions::whisper
