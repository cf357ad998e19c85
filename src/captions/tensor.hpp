// The small f32 tensor layer the speech engine runs on: dense row-major
// 32-bit float tensors in main memory, and the reader of safetensors weight
// files (mapped, checked against requested shapes, widened to f32).
//
// Failures are sentences (core::Error): the callers put the file or folder in
// front. Nothing here is shared between threads; a Tensor is a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace captions::tensor {

using Shape = std::vector<std::size_t>;

// "(1, 80, 3000)".
std::string shape_text(const Shape& shape);

// Elements of `shape`, or none when the count overflows or passes `limit`.
std::optional<std::size_t> element_count(const Shape& shape, std::size_t limit = SIZE_MAX / sizeof(float));

class Tensor {
 public:
  Tensor() = default;
  // A zero-filled tensor; fails (never throws) when the shape is too large.
  static core::Result<Tensor> zeros(Shape shape);
  // Takes `values` as the tensor of `shape`; their count must match.
  static core::Result<Tensor> from(Shape shape, std::vector<float> values);

  const Shape& shape() const { return shape_; }
  std::size_t rank() const { return shape_.size(); }
  std::size_t dim(std::size_t axis) const { return shape_.at(axis); }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  float* data() { return values_.data(); }
  const float* data() const { return values_.data(); }
  std::span<float> values() { return values_; }
  std::span<const float> values() const { return values_; }
  // Gives the storage away, leaving the tensor empty.
  std::vector<float> release() &&;

 private:
  Shape shape_;
  std::vector<float> values_;
};

// The element types a weights file may hold; only the float ones are read.
enum class Dtype { f32, f16, bf16, other };

// One opened safetensors file: its header checked whole (every tensor's
// offsets inside the data and apart from each other, sizes matching shapes),
// its bytes mapped, not read. Tensors are taken one at a time.
class SafeTensors {
 public:
  SafeTensors();
  SafeTensors(SafeTensors&&) noexcept;
  SafeTensors& operator=(SafeTensors&&) noexcept;
  ~SafeTensors();

  // Fails with the reader's sentence ("the header ...", or the system's text
  // when the file cannot be opened), without the path.
  static core::Result<SafeTensors> open(const std::filesystem::path& file);

  bool contains(std::string_view name) const;
  // The named tensor converted to f32, when it has exactly `shape`. Failures:
  // "tensor `<name>` is missing", "tensor `<name>` has shape (a, b), expected
  // (c, d)", "tensor `<name>` holds <DTYPE>; only F32, F16 and BF16 are read".
  core::Result<Tensor> take(std::string_view name, const Shape& shape) const;

 private:
  struct Entry;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Widening of the two 16-bit float formats (exact; NaN and infinity kept).
float f16_to_f32(std::uint16_t bits);
float bf16_to_f32(std::uint16_t bits);

}  // namespace captions::tensor
