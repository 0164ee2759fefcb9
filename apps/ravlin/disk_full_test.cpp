// ravlin writing its image onto a really full disk (a tiny tmpfs; needs root, else skipped).
#include <gtest/gtest.h>

#include "converter/testing/sample_object.h"
#include "testing/full_disk.h"
#include "testing/program_run.h"

namespace {

using e2e::Bytes;
using e2e::FullDisk;

// Runs the built `name` in the disk's root with every COM port on a fast emulator whose memory file
// lies beside the disk; standard error apart from the output.
e2e::ProgramRun RunOnTheDisk(std::string_view name, const std::vector<std::string>& args,
                             const FullDisk& disk) {
  e2e::ProgramOptions options;
  options.directory = disk.root();
  options.merge_error = false;
  options.environment = e2e::FastEmulatorPorts(disk.outside());
  return e2e::RunProgram(e2e::BuiltProgram(name), args, options);
}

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
    ASSERT_TRUE(e2e::WriteBytes(disk->root() / "prog.obj", converter::testing::SampleObject()));
    if (older_image) {
      ASSERT_TRUE(e2e::WriteBytes(disk->root() / "prog.bin", older));
    }
    ASSERT_TRUE(disk->Fill());
    const std::vector<std::string> names = disk->Names();

    const e2e::ProgramRun run = RunOnTheDisk("ravlin", {"prog"}, *disk);
    EXPECT_EQ(run.exit_status, 1) << run.error;
    ASSERT_GE(run.output.size(), sizeof kWriteErrorEnd - 1) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - (sizeof kWriteErrorEnd - 1)), kWriteErrorEnd)
        << run.output;
    EXPECT_EQ(disk->Names(), names);
    if (older_image) {
      EXPECT_EQ(e2e::ReadBytes(disk->root() / "prog.bin"), older);
    }
  }
}

}  // namespace
