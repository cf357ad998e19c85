#include "captions/model_fixture.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace captions_test {
namespace {

std::uint16_t to_f16(float f) {
  const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const int exp = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
  std::uint32_t man = x & 0x7fffffu;
  if (exp <= 0) return static_cast<std::uint16_t>(sign);  // tiny values flush to zero
  if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exp) << 10) | (man >> 13);
  if ((man & 0x1fffu) > 0x1000u || ((man & 0x1fffu) == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(half);
}

std::uint16_t to_bf16(float f) {
  std::uint32_t x = std::bit_cast<std::uint32_t>(f);
  x += 0x7fffu + ((x >> 16) & 1u);
  return static_cast<std::uint16_t>(x >> 16);
}

void put(Weights& w, const std::string& name, std::vector<std::size_t> shape, std::mt19937_64& rng, float scale,
         float base = 0.0f) {
  std::size_t n = 1;
  for (auto s : shape) n *= s;
  std::uniform_real_distribution<float> dist(-scale, scale);
  TensorData t{std::move(shape), std::vector<float>(n)};
  for (auto& v : t.values) v = base + dist(rng);
  w[name] = std::move(t);
}

void put_attention(Weights& w, const std::string& p, std::size_t d, std::mt19937_64& rng) {
  const float s = 1.0f / std::sqrt(static_cast<float>(d));
  for (const char* proj : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
    put(w, p + "." + proj + ".weight", {d, d}, rng, s);
    if (std::string(proj) != "k_proj") put(w, p + "." + proj + ".bias", {d}, rng, 0.1f);
  }
}

void put_norm(Weights& w, const std::string& p, std::size_t d, std::mt19937_64& rng) {
  put(w, p + ".weight", {d}, rng, 0.2f, 1.0f);
  put(w, p + ".bias", {d}, rng, 0.2f);
}

void put_block(Weights& w, const std::string& p, std::size_t d, bool cross, std::mt19937_64& rng) {
  put_attention(w, p + ".self_attn", d, rng);
  put_norm(w, p + ".self_attn_layer_norm", d, rng);
  if (cross) {
    put_attention(w, p + ".encoder_attn", d, rng);
    put_norm(w, p + ".encoder_attn_layer_norm", d, rng);
  }
  put(w, p + ".fc1.weight", {4 * d, d}, rng, 1.0f / std::sqrt(static_cast<float>(d)));
  put(w, p + ".fc1.bias", {4 * d}, rng, 0.1f);
  put(w, p + ".fc2.weight", {d, 4 * d}, rng, 0.5f / std::sqrt(static_cast<float>(d)));
  put(w, p + ".fc2.bias", {d}, rng, 0.1f);
  put_norm(w, p + ".final_layer_norm", d, rng);
}

}  // namespace

std::string safetensors_bytes(const Weights& weights, Dtype dtype) {
  const std::size_t width = dtype == Dtype::f32 ? 4 : 2;
  const char* name = dtype == Dtype::f32 ? "F32" : dtype == Dtype::f16 ? "F16" : "BF16";
  nlohmann::json header = nlohmann::json::object();
  header["__metadata__"] = {{"format", "pt"}};
  std::string data;
  for (const auto& [key, t] : weights) {
    const std::size_t begin = data.size();
    for (float v : t.values) {
      if (dtype == Dtype::f32) {
        data.append(reinterpret_cast<const char*>(&v), 4);
      } else {
        const std::uint16_t h = dtype == Dtype::f16 ? to_f16(v) : to_bf16(v);
        data.push_back(static_cast<char>(h & 0xff));
        data.push_back(static_cast<char>(h >> 8));
      }
    }
    header[key] = {{"dtype", name}, {"shape", t.shape}, {"data_offsets", {begin, begin + t.values.size() * width}}};
  }
  std::string text = header.dump();
  while ((text.size() + 8) % 8 != 0) text.push_back(' ');
  std::string out(8, '\0');
  std::uint64_t n = text.size();
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + text + data;
}

Ids ids_of(const Spec& spec) {
  const std::uint32_t languages = static_cast<std::uint32_t>(spec.languages.size());
  // A multilingual vocabulary is 51,865 tokens, as the real ones are.
  const std::uint32_t text = spec.multilingual ? 51865 - 1501 - 8 - languages : spec.english_text_tokens;
  Ids ids{};
  ids.eot = text;
  ids.sot = text + 1;
  ids.first_language = text + 2;
  ids.translate = text + 2 + languages;
  ids.transcribe = ids.translate + 1;
  ids.start_of_lm = ids.translate + 2;
  ids.start_of_prev = ids.translate + 3;
  ids.no_speech = ids.translate + 4;
  ids.no_timestamps = ids.translate + 5;
  ids.timestamp_begin = ids.no_timestamps + 1ull;
  ids.vocab = ids.timestamp_begin + 1501;
  return ids;
}

std::string word_of(std::uint32_t token) { return " w" + std::to_string(token); }

std::string config_json(const Spec& spec) {
  const Ids ids = ids_of(spec);
  nlohmann::json c = {{"num_mel_bins", spec.mels},
                      {"max_source_positions", 1500},
                      {"d_model", spec.d},
                      {"encoder_attention_heads", spec.encoder_heads},
                      {"encoder_layers", spec.encoder_layers},
                      {"vocab_size", ids.vocab},
                      {"max_target_positions", spec.target_positions},
                      {"decoder_attention_heads", spec.decoder_heads},
                      {"decoder_layers", spec.decoder_layers},
                      {"activation_function", "gelu"},
                      {"suppress_tokens", {1, 2}},
                      {"begin_suppress_tokens", {3, ids.eot}}};
  return c.dump(2);
}

std::string tokenizer_json(const Spec& spec) {
  const Ids ids = ids_of(spec);
  nlohmann::json added = nlohmann::json::array();
  const auto add = [&](std::uint32_t id, const std::string& content) { added.push_back({{"id", id}, {"content", content}, {"special", true}}); };
  add(ids.eot, "<|endoftext|>");
  add(ids.sot, "<|startoftranscript|>");
  for (std::size_t i = 0; i < spec.languages.size(); ++i) add(ids.language(i), "<|" + spec.languages[i] + "|>");
  add(ids.translate, "<|translate|>");
  add(ids.transcribe, "<|transcribe|>");
  add(ids.start_of_lm, "<|startoflm|>");
  add(ids.start_of_prev, "<|startofprev|>");
  add(ids.no_speech, "<|nocaptions|>");
  add(ids.no_timestamps, "<|notimestamps|>");
  nlohmann::json vocab = nlohmann::json::object();
  for (std::uint32_t i = 0; i < 64; ++i) vocab["\xc4\xa0w" + std::to_string(i)] = i;  // "Ġw<i>": Ġ is the space
  return nlohmann::json{{"version", "1.0"}, {"added_tokens", added}, {"model", {{"type", "BPE"}, {"vocab", vocab}}}}.dump();
}

Weights random_weights(const Spec& spec, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const Ids ids = ids_of(spec);
  const std::size_t d = spec.d;
  Weights w;
  put(w, "model.encoder.conv1.weight", {d, spec.mels, 3}, rng, 1.0f / std::sqrt(3.0f * static_cast<float>(spec.mels)));
  put(w, "model.encoder.conv1.bias", {d}, rng, 0.1f);
  put(w, "model.encoder.conv2.weight", {d, d, 3}, rng, 1.0f / std::sqrt(3.0f * static_cast<float>(d)));
  put(w, "model.encoder.conv2.bias", {d}, rng, 0.1f);
  for (std::size_t i = 0; i < spec.encoder_layers; ++i)
    put_block(w, "model.encoder.layers." + std::to_string(i), d, false, rng);
  put_norm(w, "model.encoder.layer_norm", d, rng);
  put(w, "model.decoder.embed_tokens.weight", {ids.vocab, d}, rng, 0.5f);
  put(w, "model.decoder.embed_positions.weight", {spec.target_positions, d}, rng, 0.1f);
  for (std::size_t i = 0; i < spec.decoder_layers; ++i)
    put_block(w, "model.decoder.layers." + std::to_string(i), d, true, rng);
  put_norm(w, "model.decoder.layer_norm", d, rng);
  return w;
}

void write_model(const std::filesystem::path& folder, const Spec& spec, const Weights& weights, Dtype dtype) {
  test_support::write_text(folder / "config.json", config_json(spec));
  test_support::write_text(folder / "tokenizer.json", tokenizer_json(spec));
  test_support::write_text(folder / "model.safetensors", safetensors_bytes(weights, dtype));
}

Weights scripted_weights(const Spec& spec, const std::vector<std::vector<std::uint32_t>>& script, std::uint64_t seed) {
  Weights w = random_weights(spec, seed);
  const Ids ids = ids_of(spec);
  const std::size_t d = spec.d;
  const auto zero = [&](const std::string& name) { std::fill(w[name].values.begin(), w[name].values.end(), 0.0f); };
  for (std::size_t i = 0; i < spec.decoder_layers; ++i) {
    const std::string p = "model.decoder.layers." + std::to_string(i);
    for (const char* part : {".self_attn.out_proj.weight", ".self_attn.out_proj.bias", ".encoder_attn.out_proj.weight",
                             ".encoder_attn.out_proj.bias", ".fc2.weight", ".fc2.bias"})
      zero(p + part);
  }
  std::fill(w["model.decoder.layer_norm.weight"].values.begin(), w["model.decoder.layer_norm.weight"].values.end(), 1.0f);
  zero("model.decoder.layer_norm.bias");
  zero("model.decoder.embed_tokens.weight");
  zero("model.decoder.embed_positions.weight");
  // Each scripted token owns one dimension; its embedding is small there, and
  // the position that should choose it is large there.
  std::map<std::uint32_t, std::size_t> slot;
  auto& embed = w["model.decoder.embed_tokens.weight"].values;
  auto& positions = w["model.decoder.embed_positions.weight"].values;
  for (std::size_t p = 0; p < script.size(); ++p) {
    float strength = 1000.0f;  // the first of a position's tokens wins, the next when it is forbidden
    for (std::uint32_t token : script[p]) {
      if (!slot.contains(token)) {
        const std::size_t s = slot.size();
        if (s >= d) throw std::runtime_error("more scripted tokens than the width");
        slot[token] = s;
        embed[static_cast<std::size_t>(token) * d + s] = 10.0f;
      }
      positions[p * d + slot[token]] = strength;
      strength *= 0.9f;
    }
  }
  (void)ids;
  return w;
}

}  // namespace captions_test
