// End-to-end tests of the built loader on a network port (rfc2217://) served by the tests' own
// RFC 2217 server (platform/network/rfc2217_test_server.h) in a thread of the test: on POSIX hosts
// and on Windows alike, where no ser2net runs. The reference for the bytes the server receives is
// the same run against the built-in emulator, whose trace shows what was written to the
// transmitter.

#include <gtest/gtest.h>

// The test server's socket headers before anything that may bring the Windows headers.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/network/rfc2217_test_server.h"
#include "testing/line_trace.h"
#include "testing/program_run.h"
#include "testing/program_test.h"
#include "testing/test_image.h"

namespace {

using e2e::ReadFile;
using e2e::WriteFile;

namespace fs = std::filesystem;
using platform::testing::TestServer;
using platform::testing::TestServerBehaviour;
using Bytes = std::vector<std::uint8_t>;

// DSR and CTS on, as an emulator that is powered shows them.
constexpr std::uint8_t kEmulatorPresent = 0x30;

class KovaOnTheTestServer : public e2e::ProgramTest {
 protected:
  KovaOnTheTestServer() : ProgramTest("kova", "kova-rfc2217-e2e-") {}

  // A run of kova in `name` (a directory of its own, holding the image) with COM1 set to `com1`
  // and COM2 to COM4 on fast emulators.
  e2e::ProgramRun RunKova(const std::string& name, const std::string& com1,
                          const std::vector<std::string>& args, std::size_t image_length,
                          const std::string& trace = "") const {
    const fs::path run_directory = dir_ / name;
    fs::create_directories(run_directory);
    WriteFile(run_directory / "fw.bin", e2e::TestImage(image_length));
    e2e::ProgramOptions options;
    options.directory = run_directory;
    options.environment = e2e::FastEmulatorPorts(dir_);
    options.environment[0] = "KOVA_COM1=" + com1;
    options.environment.push_back("KOVA_TRACE=" + trace);
    options.timeout = std::chrono::seconds(60);
    return e2e::RunProgram(program_, args, options);
  }

  static std::string NetworkPort(const TestServer& server) {
    return "rfc2217://127.0.0.1:" + server.port();
  }
};

TEST_F(KovaOnTheTestServer, AnUploadPutsTheEmulatorsLineBytesOnTheNetworkPort) {
  const std::vector<std::string> args = {"fw.bin", "/16", "/1"};
  const fs::path trace = dir_ / "trace.txt";
  const std::string emulator = "emulator:" + (dir_ / "reference.mem").string() + ",fast";
  const e2e::ProgramRun reference = RunKova("reference", emulator, args, 2000, trace.string());
  ASSERT_EQ(reference.exit_status, 0) << reference.output;
  const Bytes expected = e2e::TransmittedBytes(ReadFile(trace));
  ASSERT_GT(expected.size(), 2048u);

  TestServer server;
  server.SetModemState(kEmulatorPresent);
  const e2e::ProgramRun run = RunKova("net", NetworkPort(server), args, 2000);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  // A run ends once the server has answered a request sent after the last byte: all is there.
  EXPECT_EQ(server.data(), expected);
  ASSERT_TRUE(fs::exists(dir_ / "net" / "kova.set"));
  EXPECT_EQ(ReadFile(dir_ / "net" / "kova.set"), ReadFile(dir_ / "reference" / "kova.set"));
}

TEST_F(KovaOnTheTestServer, AServerThatClosesMidUploadFailsTheRunAndSavesNothing) {
  TestServer server(TestServerBehaviour{.close_after_data = 2000});
  server.SetModemState(kEmulatorPresent);
  const e2e::ProgramRun run = RunKova("net", NetworkPort(server), {"fw.bin", "/64", "/1"}, 8192);
  EXPECT_EQ(run.exit_status, 1) << run.output;
  EXPECT_NE(run.output.find("Error: serial port write failed"), std::string::npos) << run.output;
  EXPECT_GE(server.data().size(), 2000u);
  EXPECT_FALSE(fs::exists(dir_ / "net" / "kova.set"));
}

}  // namespace
