// ravlin writing its image onto a really full disk (a tiny tmpfs; needs root, else skipped).
#include <gtest/gtest.h>

#include "converter/testing/sample_object.h"
#include "testing/full_disk.h"

namespace {

using e2e::Bytes;
using e2e::FullDisk;

constexpr char kWriteErrorEnd[] = "\nGreska pri snimanju binarne datoteke!\n\n";

TEST(RavlinDiskFull, TheImageIsNotWrittenAndAnOlderOneStaysAsItWas) {
  for (const bool older_image : {false, true}) {
    SCOPED_TRACE(older_image ? "an older image is there" : "no older image");
    std::string why_not;
    const auto disk = FullDisk::Mount(why_not);
    if (!disk) {
      GTEST_SKIP() << why_not;
    }
    const Bytes older = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_TRUE(e2e::WriteBytes(disk->root() / "prog.obj",
                                              converter::testing::SampleObject()));
    if (older_image) {
      ASSERT_TRUE(e2e::WriteBytes(disk->root() / "prog.bin", older));
    }
    ASSERT_TRUE(disk->Fill());
    const std::vector<std::string> names = disk->Names();

    const auto run =
        e2e::RunProgram("ravlin", {"prog"}, disk->root(), disk->outside());
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.out.size(), sizeof kWriteErrorEnd - 1) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - (sizeof kWriteErrorEnd - 1)), kWriteErrorEnd)
        << run.out;
    EXPECT_EQ(disk->Names(), names);
    if (older_image) {
      EXPECT_EQ(e2e::ReadBytes(disk->root() / "prog.bin"), older);
    }
  }
}

}  // namespace
