// The host's look at paths of each kind, in a temporary folder: stat and access only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/host/device_access.h"
#include "testing/program_run.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Type = PathFacts::Type;

class LookAtPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::MakeTemporaryDirectory("kova-look-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(LookAtPathTest, TellsEachKindOfPathWithoutOpeningIt) {
  std::ofstream(Path("file")) << "x";
  fs::create_directory(Path("folder"));
  // A FIFO would hold an open until a writer comes.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    Type type;
  };
  const Case cases[] = {
      {Path("file"), Type::kRegularFile},   {Path("folder"), Type::kDirectory},
      {Path("fifo"), Type::kOther},         {Path("missing"), Type::kMissing},
      {Path("file/below"), Type::kMissing},
  };
  for (const Case& c : cases) {
    const PathFacts facts = LookAtPath(c.path);
    EXPECT_EQ(facts.type, c.type) << c.path;
    EXPECT_EQ(facts.access_known, c.type != Type::kMissing) << c.path;
  }
}

TEST_F(LookAtPathTest, ReadsTheModeOwnerAndGroupOfADevice) {
  const std::string device = Path("ttyFAKE0");
  // The null device's numbers: harmless even if something opened it, and nothing does.
  if (::mknod(device.c_str(), S_IFCHR | 0660, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "this host does not let the tests make a device node";
  }
  // A group that no entry of the group database names.
  constexpr gid_t kNamelessGroup = 64123;
  ASSERT_EQ(::chown(device.c_str(), ::getuid(), kNamelessGroup), 0);
  ASSERT_EQ(::chmod(device.c_str(), 0620), 0);
  const PathFacts facts = LookAtPath(device);
  EXPECT_EQ(facts.type, Type::kCharacterDevice);
  EXPECT_EQ(ModeText(facts), "crw--w----");
  EXPECT_EQ(facts.group, "64123");
  EXPECT_FALSE(facts.group_is_root);
  EXPECT_TRUE(facts.user_owns);
  EXPECT_FALSE(facts.session_has_group);
  EXPECT_FALSE(facts.user_listed_in_group);
  EXPECT_EQ(facts.may_read_write, ::access(device.c_str(), R_OK | W_OK) == 0);
}

}  // namespace
}  // namespace platform
