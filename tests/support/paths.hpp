// Where the tests find their helpers and the source tree. The values live in
// one generated file, so the compiler cache can share every other test file
// between clones in different folders.
#pragma once

#include <filesystem>

namespace test_support {

// The build's tests folder: helper programs and screenshots.
std::filesystem::path helper_dir();
// The project's source folder (assets, fixtures).
std::filesystem::path source_dir();

}  // namespace test_support
