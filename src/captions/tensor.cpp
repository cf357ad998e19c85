#include "captions/tensor.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/json.hpp"
#include "platform/files.hpp"
#include "platform/mapped_file.hpp"

namespace captions::tensor {

std::string shape_text(const Shape& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + ")";
}

std::optional<std::size_t> element_count(const Shape& shape, std::size_t limit) {
  std::size_t count = 1;
  for (std::size_t d : shape) {
    if (d != 0 && count > limit / d) return std::nullopt;
    count *= d;
  }
  if (count > limit) return std::nullopt;
  return count;
}

core::Result<Tensor> Tensor::zeros(Shape shape) {
  auto count = element_count(shape);
  if (!count) return core::fail("a tensor of shape " + shape_text(shape) + " is too large");
  Tensor t;
  try {
    t.values_.assign(*count, 0.0f);
  } catch (const std::bad_alloc&) {
    return core::fail("not enough memory for a tensor of shape " + shape_text(shape));
  }
  t.shape_ = std::move(shape);
  return t;
}

core::Result<Tensor> Tensor::from(Shape shape, std::vector<float> values) {
  auto count = element_count(shape);
  if (!count || *count != values.size())
    return core::fail(std::to_string(values.size()) + " values do not fill a tensor of shape " + shape_text(shape));
  Tensor t;
  t.shape_ = std::move(shape);
  t.values_ = std::move(values);
  return t;
}

std::vector<float> Tensor::release() && {
  shape_.clear();
  return std::move(values_);
}

float f16_to_f32(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  std::uint32_t exp = (h >> 10) & 0x1fu;
  std::uint32_t man = h & 0x3ffu;
  std::uint32_t bits;
  if (exp == 0x1f) {
    bits = sign | 0x7f800000u | (man << 13);
  } else if (exp != 0) {
    bits = sign | ((exp + 112) << 23) | (man << 13);
  } else if (man == 0) {
    bits = sign;
  } else {
    // Subnormal: shift the mantissa up until its leading one is implicit.
    exp = 113;
    while ((man & 0x400u) == 0) {
      man <<= 1;
      --exp;
    }
    bits = sign | (exp << 23) | ((man & 0x3ffu) << 13);
  }
  return std::bit_cast<float>(bits);
}

float bf16_to_f32(std::uint16_t h) { return std::bit_cast<float>(static_cast<std::uint32_t>(h) << 16); }

namespace {

// Bytes per element of the safetensors element types; 0 for a name we do not know.
std::size_t dtype_bytes(std::string_view name) {
  static const std::unordered_map<std::string_view, std::size_t> sizes = {
      {"BOOL", 1}, {"U8", 1},  {"I8", 1},  {"F8_E5M2", 1}, {"F8_E4M3", 1}, {"I16", 2}, {"U16", 2},
      {"F16", 2},  {"BF16", 2}, {"I32", 4}, {"U32", 4},     {"F32", 4},     {"I64", 8}, {"U64", 8},
      {"F64", 8}};
  auto it = sizes.find(name);
  return it == sizes.end() ? 0 : it->second;
}

Dtype dtype_of(std::string_view name) {
  if (name == "F32") return Dtype::f32;
  if (name == "F16") return Dtype::f16;
  if (name == "BF16") return Dtype::bf16;
  return Dtype::other;
}

// The safetensors format caps its header at 100 MB.
constexpr std::uint64_t kMaxHeaderBytes = 100'000'000;

}  // namespace

struct SafeTensors::Entry {
  std::string dtype_name;
  Dtype dtype = Dtype::other;
  Shape shape;
  std::size_t begin = 0;  // offsets into the mapped file
  std::size_t end = 0;
};

struct SafeTensors::Impl {
  platform::files::MappedFile file;
  std::unordered_map<std::string, Entry> entries;
};

SafeTensors::SafeTensors() = default;
SafeTensors::SafeTensors(SafeTensors&&) noexcept = default;
SafeTensors& SafeTensors::operator=(SafeTensors&&) noexcept = default;
SafeTensors::~SafeTensors() = default;

core::Result<SafeTensors> SafeTensors::open(const std::filesystem::path& path) {
  auto mapped = platform::files::MappedFile::open(path);
  if (!mapped) return core::fail(platform::files::message(mapped.error()));
  const auto bytes = mapped->bytes();
  if (bytes.size() < 8) return core::fail("the file is too short for a safetensors header");
  std::uint64_t header_len = 0;
  for (int i = 7; i >= 0; --i) header_len = (header_len << 8) | bytes[static_cast<std::size_t>(i)];
  if (header_len > kMaxHeaderBytes || header_len > bytes.size() - 8)
    return core::fail("the safetensors header length " + std::to_string(header_len) + " runs past the file");
  const std::string_view header(reinterpret_cast<const char*>(bytes.data() + 8), header_len);
  auto doc = core::json::parse(header);
  if (!doc) return core::fail("the safetensors header: " + doc.error());
  const auto& root = doc->root();
  if (!root.is_object()) return core::fail("the safetensors header is not a JSON object");

  const std::size_t data_start = 8 + header_len;
  const std::size_t data_size = bytes.size() - data_start;
  SafeTensors result;
  result.impl_ = std::make_unique<Impl>();
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& [name, value] : root.items()) {
    if (name == "__metadata__") continue;
    const auto bad = [&](const std::string& why) { return core::fail("tensor `" + name + "`: " + why); };
    if (!value.is_object()) return bad("its header entry is not an object");
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string()) return bad("no dtype");
    if (shape == value.end() || !shape->is_array()) return bad("no shape");
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2) return bad("no data offsets");
    Entry entry;
    entry.dtype_name = dtype->get<std::string>();
    entry.dtype = dtype_of(entry.dtype_name);
    const std::size_t width = dtype_bytes(entry.dtype_name);
    if (width == 0) return bad("unknown dtype " + entry.dtype_name);
    for (const auto& d : *shape) {
      if (!d.is_number_unsigned()) return bad("its shape holds something other than sizes");
      entry.shape.push_back(d.get<std::size_t>());
    }
    const auto& b = (*offsets)[0];
    const auto& e = (*offsets)[1];
    if (!b.is_number_unsigned() || !e.is_number_unsigned()) return bad("its data offsets are not sizes");
    const std::uint64_t begin = b.get<std::uint64_t>(), end = e.get<std::uint64_t>();
    if (begin > end || end > data_size) return bad("its data offsets lie outside the file");
    const auto count = element_count(entry.shape, SIZE_MAX / 8);
    if (!count || *count * width != end - begin)
      return bad("its data offsets do not hold a tensor of shape " + shape_text(entry.shape));
    entry.begin = data_start + begin;
    entry.end = data_start + end;
    if (end > begin) spans.emplace_back(begin, end);
    result.impl_->entries.emplace(name, std::move(entry));
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return core::fail("the safetensors header has overlapping tensors");
  }
  result.impl_->file = std::move(*mapped);
  return result;
}

bool SafeTensors::contains(std::string_view name) const {
  return impl_ && impl_->entries.contains(std::string(name));
}

core::Result<Tensor> SafeTensors::take(std::string_view name, const Shape& shape) const {
  const auto it = impl_ ? impl_->entries.find(std::string(name)) : decltype(impl_->entries.end()){};
  if (!impl_ || it == impl_->entries.end()) return core::fail("tensor `" + std::string(name) + "` is missing");
  const Entry& entry = it->second;
  if (entry.shape != shape)
    return core::fail("tensor `" + std::string(name) + "` has shape " + shape_text(entry.shape) + ", expected " +
                      shape_text(shape));
  if (entry.dtype == Dtype::other)
    return core::fail("tensor `" + std::string(name) + "` holds " + entry.dtype_name +
                      "; only F32, F16 and BF16 are read");
  // The header check made the stored bytes match the shape, so this
  // allocation is bounded by the file's own size.
  auto out = Tensor::zeros(shape);
  if (!out) return out;
  const std::uint8_t* src = impl_->file.bytes().data() + entry.begin;
  float* dst = out->data();
  const std::size_t n = out->size();
  switch (entry.dtype) {
    case Dtype::f32:
      std::memcpy(dst, src, n * 4);
      break;
    case Dtype::f16:
      for (std::size_t i = 0; i < n; ++i) dst[i] = f16_to_f32(static_cast<std::uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
      break;
    case Dtype::bf16:
      for (std::size_t i = 0; i < n; ++i) dst[i] = bf16_to_f32(static_cast<std::uint16_t>(src[2 * i] | (src[2 * i + 1] << 8)));
      break;
    case Dtype::other:
      break;
  }
  return out;
}

}  // namespace captions::tensor
