// Loading model folders: every float width loads, and broken folders fail
// with one sentence naming the file or folder, before allocating anything
// the file does not hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "captions/model_fixture.hpp"
#include "captions/whisper.hpp"
#include "support/temp_dir.hpp"

namespace captions {
namespace {

using captions_test::Spec;
using nlohmann::json;

std::string with_config(const Spec& spec, const std::function<void(json&)>& change) {
  json c = json::parse(captions_test::config_json(spec));
  change(c);
  return c.dump();
}

// A safetensors file from a header and a data section, written as given.
std::string raw_safetensors(const json& header, std::size_t data_bytes) {
  std::string text = header.dump();
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
  return out + text + std::string(data_bytes, '\0');
}

TEST(LoadModel, BrokenFoldersFailWithOneSentence) {
  Spec spec;
  const auto weights = captions_test::random_weights(spec, 1);
  const std::string good_weights = captions_test::safetensors_bytes(weights, captions_test::Dtype::f32);
  struct Case {
    const char* name;
    std::string config, tokenizer, weights;
    std::string error;  // after "<folder>/" or "<folder>: "
  };
  const auto config = [&](const std::function<void(json&)>& change) { return with_config(spec, change); };
  const std::string tokenizer = captions_test::tokenizer_json(spec);
  json tok_json = json::parse(tokenizer);
  json no_eot = tok_json;
  no_eot["added_tokens"].erase(0);
  json huge_id = tok_json;
  huge_id["added_tokens"].push_back({{"id", 4000000000u}, {"content", "<|x|>"}, {"special", true}});
  const json one = {{"dtype", "F32"}, {"shape", {4}}, {"data_offsets", {0, 16}}};
  const json two = {{"dtype", "F32"}, {"shape", {4}}, {"data_offsets", {8, 24}}};

  const std::vector<Case> cases = {
      {"zero heads", config([](json& c) { c["encoder_attention_heads"] = 0; }), tokenizer, good_weights,
       ": config.json: encoder_attention_heads must be at least 1 and divide d_model 16"},
      {"heads that do not divide the width", config([](json& c) { c["decoder_attention_heads"] = 3; }), tokenizer,
       good_weights, ": config.json: decoder_attention_heads must be at least 1 and divide d_model 16"},
      {"a width under 4", config([](json& c) { c["d_model"] = 2; }), tokenizer, good_weights,
       ": config.json: d_model must be an even number from 4 to 65536"},
      {"a huge width", config([](json& c) { c["d_model"] = 1ull << 40; }), tokenizer, good_weights,
       ": config.json: d_model must be an even number from 4 to 65536"},
      {"a short positional table", config([](json& c) { c["max_source_positions"] = 1000; }), tokenizer, good_weights,
       ": config.json: max_source_positions must be from 1500 to 65536"},
      {"no mel bins", config([](json& c) { c["num_mel_bins"] = 0; }), tokenizer, good_weights,
       ": config.json: num_mel_bins must be from 1 to 4096"},
      {"a vocabulary the tokenizer does not have", config([](json& c) { c["vocab_size"] = 1ull << 50; }), tokenizer,
       good_weights, ": the tokenizer and model do not match. Delete the model and download it again."},
      {"huge layer counts", config([](json& c) { c["encoder_layers"] = 1ull << 50; }), tokenizer, good_weights,
       "/model.safetensors: tensor `model.encoder.layers.1.self_attn.q_proj.weight` is missing"},
      {"huge target positions", config([](json& c) { c["max_target_positions"] = 1ull << 40; }), tokenizer,
       good_weights, "/model.safetensors: tensor `model.decoder.embed_positions.weight` has shape"},
      {"a token id beyond any vocabulary", captions_test::config_json(spec), huge_id.dump(), good_weights,
       ": tokenizer.json: the token id 4000000000 is beyond any Whisper vocabulary"},
      {"offsets outside the file", captions_test::config_json(spec), tokenizer,
       raw_safetensors({{"a", one}, {"b", {{"dtype", "F32"}, {"shape", {4}}, {"data_offsets", {16, 1u << 30}}}}}, 16),
       "/model.safetensors: tensor `b`: its data offsets lie outside the file"},
      {"overlapping tensors", captions_test::config_json(spec), tokenizer, raw_safetensors({{"a", one}, {"b", two}}, 24),
       "/model.safetensors: the safetensors header has overlapping tensors"},
      {"offsets that do not match the shape", captions_test::config_json(spec), tokenizer,
       raw_safetensors({{"a", {{"dtype", "F32"}, {"shape", {1u << 30, 1u << 30}}, {"data_offsets", {0, 16}}}}}, 16),
       "/model.safetensors: tensor `a`: its data offsets do not hold a tensor of shape"},
      {"an unknown dtype", captions_test::config_json(spec), tokenizer,
       raw_safetensors({{"a", {{"dtype", "Q4"}, {"shape", {4}}, {"data_offsets", {0, 16}}}}}, 16),
       "/model.safetensors: tensor `a`: unknown dtype Q4"},
      {"a header longer than the file", captions_test::config_json(spec), tokenizer,
       std::string("\xff\xff\xff\x7f\0\0\0\0", 8) + "{}", "/model.safetensors: the safetensors header length"},
      {"a file shorter than a header", captions_test::config_json(spec), tokenizer, "abc",
       "/model.safetensors: the file is too short for a safetensors header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const auto folder = dir / "model";
    test_support::write_text(folder / "config.json", c.config);
    test_support::write_text(folder / "tokenizer.json", c.tokenizer);
    test_support::write_text(folder / "model.safetensors", c.weights);
    auto model = whisper::load_model(folder, {.threads = 1});
    ASSERT_FALSE(model);
    EXPECT_TRUE(model.error().starts_with(folder.string() + c.error)) << model.error();
  }

  // A tokenizer without end-of-text names the token.
  test_support::TempDir dir;
  test_support::write_text(dir / "m" / "config.json", captions_test::config_json(spec));
  test_support::write_text(dir / "m" / "tokenizer.json", no_eot.dump());
  test_support::write_text(dir / "m" / "model.safetensors", good_weights);
  auto model = whisper::load_model(dir / "m");
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), "missing special token <|endoftext|>");

  // Another dtype where floats belong: the tensor and both types are named.
  auto ints = weights;
  std::string bytes = captions_test::safetensors_bytes(ints, captions_test::Dtype::f32);
  const std::string needle = "\"model.decoder.layer_norm.bias\":{\"data_offsets\"";
  ASSERT_NE(bytes.find(needle), std::string::npos);
  const auto at = bytes.find("\"F32\"", bytes.find(needle));
  bytes.replace(at, 5, "\"I32\"");
  test_support::write_text(dir / "m" / "tokenizer.json", captions_test::tokenizer_json(spec));
  test_support::write_text(dir / "m" / "model.safetensors", bytes);
  model = whisper::load_model(dir / "m");
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().find("tensor `model.decoder.layer_norm.bias` holds I32"), std::string::npos) << model.error();

  // No folder at all: the missing file is named.
  model = whisper::load_model(dir / "none");
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().find((dir / "none" / "config.json").string()), std::string::npos) << model.error();
}

TEST(LoadModel, MultilingualFolderInEveryWidth) {
  Spec spec;
  spec.multilingual = true;
  spec.languages = {"en", "de"};
  for (auto dtype : {captions_test::Dtype::f32, captions_test::Dtype::f16, captions_test::Dtype::bf16}) {
    test_support::TempDir dir;
    captions_test::write_model(dir / "m", spec, captions_test::random_weights(spec, 2), dtype);
    auto model = whisper::load_model(dir / "m", {.threads = 2});
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(model->config.vocab_size, 51865u);
    EXPECT_EQ(model->tokenizer.languages.size(), 2u);
    EXPECT_EQ(model->threads(), 2u);
  }
}

}  // namespace
}  // namespace captions
