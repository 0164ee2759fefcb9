#pragma once

// The fixture of a test that runs one of the built programs: the program, and a fresh temporary
// directory to run it in, removed with all it holds afterwards (read-only entries included).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "testing/program_run.h"

namespace e2e {

class ProgramTest : public ::testing::Test {
 protected:
  // `program` as the build names it ("kova"); the directory's name starts with `prefix`.
  ProgramTest(std::string program, std::string prefix)
      : name_(std::move(program)), prefix_(std::move(prefix)) {}

  void SetUp() override {
    ASSERT_NE(std::getenv("KOVA_BUILD_BIN"), nullptr) << "KOVA_BUILD_BIN is not set";
    program_ = BuiltProgram(name_);
    ASSERT_TRUE(std::filesystem::exists(program_)) << program_;
    dir_ = MakeTemporaryDirectory(prefix_);
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path program_;
  std::filesystem::path dir_;

 private:
  std::string name_;
  std::string prefix_;
};

}  // namespace e2e
