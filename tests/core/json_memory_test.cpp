// The strict reader's memory on a large document, counted in allocated bytes
// (never the resident size) so that a busy machine cannot sway it. This program
// replaces operator new to count; it holds nothing else.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/memory/alloc_count.hpp"
#include "support/memory/large_json.hpp"

namespace {

using test_support::memory::PeakUsage;
using test_support::memory::ScopedLimit;

TEST(JsonMemory, SixteenMebibyteDocumentStaysWithinItsBound) {
  // Deep objects with long keys around a long array: the shape that once cost
  // gigabytes, because the reader kept the whole path text of every value.
  const std::string text = test_support::memory::nested_document(std::size_t{16} << 20);
  ASSERT_GE(text.size(), std::size_t{16} << 20);

  // The DOM holds 16 bytes per array element of about 7 bytes of text, the
  // array briefly holding old and new storage as it grows, and the reader
  // keeps one copy of the text: 7 to 8 bytes per byte of this text at the
  // peak. The limit fails a runaway parse at once rather than letting it
  // exhaust the machine.
  const std::size_t bound = 10 * text.size();
  PeakUsage usage;
  std::optional<core::Result<core::json::Document>> doc;
  {
    ScopedLimit limit(bound);
    doc = core::json::parse(text);
  }
  ASSERT_TRUE(doc->has_value()) << doc->error();
  EXPECT_LE(usage.bytes(), bound) << "peak " << usage.bytes() << " bytes for " << text.size() << " bytes of text";

  // Finding a position reads the text again without keeping anything per value.
  core::json::Pointer deepest;
  const core::json::Json* at = &(*doc)->root();
  while (at->is_object()) {
    deepest /= at->begin().key();
    at = &at->begin().value();
  }
  ASSERT_TRUE(at->is_array());
  deepest /= at->size() - 1;
  PeakUsage lookup;
  const std::string where = (*doc)->where(deepest);
  // The last element ends where the array closes, before the 127 closing braces.
  EXPECT_EQ(where, " at line 1 column " + std::to_string(text.size() - 127));
  EXPECT_LE(lookup.bytes(), std::size_t{1} << 20);
}

}  // namespace
