// kova saving its settings onto a really full disk after an upload (a tiny tmpfs as the current
// directory; needs root, else skipped).
#include <gtest/gtest.h>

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

Bytes Image(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t k = 0; k < length; ++k) bytes[k] = static_cast<std::uint8_t>(k * 11 + 3);
  return bytes;
}

// What follows the status box's bottom-right corner, without line ends: the save's message is
// printed where the upload leaves the cursor, right after that corner, so it wraps.
std::string TextAfterTheBox(const std::string& out) {
  const std::string corner = "┘";
  const std::size_t at = out.rfind(corner);
  if (at == std::string::npos) return "";
  std::string text = out.substr(at + corner.size());
  std::erase(text, '\n');
  return text;
}

// The record of an upload of old.bin as a 2764 on COM1.
Bytes OlderSettings() {
  Bytes record{0xF0, 0x03, 'o', 'l', 'd', '.', 'b', 'i', 'n'};
  record.resize(82, 0x00);
  record.insert(record.end(), {7, 0, 0, 3});
  return record;
}

TEST(KovaDiskFull, TheUploadIsDoneButItsSettingsAreNotSavedAndOlderOnesStay) {
  for (const bool older_settings : {false, true}) {
    SCOPED_TRACE(older_settings ? "older settings are there" : "no settings file yet");
    std::string why_not;
    const auto disk = FullDisk::Mount(why_not);
    if (!disk) {
      GTEST_SKIP() << why_not;
    }
    const Bytes image = Image(3000);
    ASSERT_TRUE(e2e::WriteBytes(disk->root() / "prog.bin", image));
    if (older_settings) {
      ASSERT_TRUE(e2e::WriteBytes(disk->root() / "kova.set", OlderSettings()));
    }
    ASSERT_TRUE(disk->Fill());
    const std::vector<std::string> names = disk->Names();

    const e2e::ProgramRun run = RunOnTheDisk("kova", {"prog.bin", "/2732", "/2"}, *disk);
    EXPECT_EQ(run.exit_status, 1) << run.error;
    EXPECT_EQ(TextAfterTheBox(run.output), "Error writing settings file KOVA.SET") << run.output;
    EXPECT_EQ(disk->Names(), names);
    if (older_settings) {
      EXPECT_EQ(e2e::ReadBytes(disk->root() / "kova.set"), OlderSettings());
    }
    // The upload itself went through: the emulator on COM2 holds the image.
    const Bytes memory = e2e::ReadBytes(disk->outside() / "em2.mem");
    ASSERT_EQ(memory.size(), 131072u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
  }
}

}  // namespace
