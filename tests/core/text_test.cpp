#include "core/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FileUri, EscapesEverythingButUnreservedBytesAndSlashes) {
  struct Case {
    const char* path;
    const char* uri;
  };
  const Case cases[] = {
      {"/home/ana/clip-1_final.v2~.mp4", "file:///home/ana/clip-1_final.v2~.mp4"},
      {"/tmp/a b,c", "file:///tmp/a%20b%2Cc"},            // dbus-send splits arrays on commas
      {"/tmp/caf\xC3\xA9", "file:///tmp/caf%C3%A9"},       // UTF-8 byte by byte
      {"/tmp/100%;$(x)", "file:///tmp/100%25%3B%24%28x%29"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::text::file_uri(c.path), c.uri) << c.path;
}

}  // namespace
