// Helper for the storage tests: writes a file of `size` bytes atomically over
// and over, alternating all-'A' and all-'B' contents, until it is killed.
#include <cstdlib>
#include <string>

#include "core/storage.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  const std::string a(size, 'A');
  const std::string b(size, 'B');
  for (;;) {
    if (!core::storage::write_file_atomic(argv[1], a)) return 3;
    if (!core::storage::write_file_atomic(argv[1], b)) return 3;
  }
}
