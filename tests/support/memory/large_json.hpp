// JSON documents of a chosen size for the reader's memory test and benchmark.
// Each is valid JSON that the strict reader accepts (no key twice, nesting
// within its default limit), built deterministically.
#pragma once

#include <cstddef>
#include <string>

namespace test_support::memory {

// Objects that the reader's path-keeping once made quadratic: `depth` nested
// objects, one 60-character key each, around one array of integers that fills
// the text to at least `min_bytes`. One line, no spaces.
std::string nested_document(std::size_t min_bytes, std::size_t depth = 127);

// One array of integers and floating-point numbers, at least `min_bytes`.
std::string number_array(std::size_t min_bytes);

// A settings file of the usual kind: a few keys, two-space indentation.
std::string settings_document();

// What a media probe prints for a long file: streams, format and one object
// per packet, two-space indentation, at least `min_bytes`.
std::string probe_document(std::size_t min_bytes);

}  // namespace test_support::memory
