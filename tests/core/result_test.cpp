#include "core/result.hpp"

#include <gtest/gtest.h>

namespace {

core::Status cancelled_run() { return core::cancelled(); }
core::Result<int> passes_on(const core::Status& inner) {
  if (!inner) return core::fail(inner.error());
  return 1;
}

}  // namespace

TEST(Result, CancellationIsAStateNotAText) {
  const core::Status cancelled = cancelled_run();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(core::is_cancelled(cancelled));
  EXPECT_EQ(cancelled.error(), "cancelled");  // what users read is unchanged

  // A failure whose sentence happens to read "cancelled" is still a failure.
  const core::Status worded = core::fail("cancelled");
  EXPECT_FALSE(core::is_cancelled(worded));
  EXPECT_FALSE(core::is_cancelled(core::Status()));

  // Passed on as it is, it stays a cancellation; a new sentence made from it does not.
  EXPECT_TRUE(core::is_cancelled(passes_on(cancelled)));
  const core::Status reworded = core::fail("Export: " + cancelled.error());
  EXPECT_FALSE(core::is_cancelled(reworded));
  EXPECT_EQ(reworded.error(), "Export: cancelled");
}
