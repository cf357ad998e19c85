// What the system tells about other processes: their parent and the name of
// the program they run.
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace proc = platform::process;

TEST(SystemProcesses, ParentAndProgramNameOfAnAwkwardlyNamedProgram) {
  test_support::TempDir dir;
  // Blanks and parentheses in the name: the kernel's status line holds them too.
  const auto program = dir / "x) (y z";
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  proc::Command c;
  c.program = program;
  c.args = {"60"};
  auto child = proc::spawn(c);
  ASSERT_TRUE(child) << child.error().message();
  const auto pid = static_cast<std::uint32_t>(child->pid());

  EXPECT_EQ(platform::system::process_image_name(pid), "x) (y z");
  // The child runs under its guard, whose parent is this process.
  auto guard = platform::system::parent_process_id(pid);
  ASSERT_TRUE(guard);
  EXPECT_EQ(platform::system::parent_process_id(*guard), platform::system::process_id());

  // A program file removed while it runs keeps its name.
  std::filesystem::remove(program);
  EXPECT_EQ(platform::system::process_image_name(pid), "x) (y z");

  child->terminate();
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(platform::system::parent_process_id(pid), std::nullopt);
  EXPECT_EQ(platform::system::process_image_name(pid), "");
  EXPECT_EQ(platform::system::process_image_name(0), "");
}

}  // namespace
