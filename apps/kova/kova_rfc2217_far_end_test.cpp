// End-to-end tests of the built loader on a network port served by a server nobody here wrote:
// pyserial's RFC 2217 port manager, in front of a port of the tests' own that shows what ser2net
// on a pseudo-terminal cannot (DTR, RTS, DSR, a suspension of the data) and when each byte left
// its line; near, and behind a relay that makes the network 40 ms long with jitter. What the far
// end got is compared with the same run on the built-in emulator, whose trace also holds the waits.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/line_trace.h"
#include "testing/program_run.h"
#include "testing/program_test.h"
#include "testing/rfc2217_far_end.h"
#include "testing/test_image.h"

namespace {

namespace fs = std::filesystem;
using e2e::FarEndLog;
using e2e::PythonHelper;
using Bytes = std::vector<std::uint8_t>;

class KovaAtTheFarEnd : public e2e::ProgramTest {
 protected:
  KovaAtTheFarEnd() : ProgramTest("kova", "kova-far-end-") {}

  void SetUp() override {
    ProgramTest::SetUp();
    python_ = e2e::PythonWithPyserial();
  }

  // A run of kova in `name` (a folder of its own, holding an image of `length` bytes) with COM1
  // set to `com1` and the other ports on fast emulators.
  e2e::ProgramRun RunKova(const std::string& name, const std::string& com1,
                          const std::vector<std::string>& args, std::size_t length,
                          const std::string& trace = "") const {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    e2e::WriteFile(folder / "fw.bin", e2e::TestImage(length));
    e2e::ProgramOptions options;
    options.directory = folder;
    options.environment = e2e::FastEmulatorPorts(dir_);
    options.environment[0] = "KOVA_COM1=" + com1;
    options.environment.push_back("KOVA_TRACE=" + trace);
    options.merge_error = false;
    options.timeout = std::chrono::seconds(60);
    return e2e::RunProgram(program_, args, options);
  }

  // The same run on the built-in emulator: its trace.
  std::string ReferenceTrace(const std::vector<std::string>& args, std::size_t length) const {
    const fs::path trace = dir_ / "reference.trace";
    const std::string emulator = "emulator:" + (dir_ / "reference.mem").string() + ",fast";
    const e2e::ProgramRun run = RunKova("reference", emulator, args, length, trace.string());
    EXPECT_EQ(run.exit_status, 0) << run.output << run.error;
    return e2e::ReadFile(trace);
  }

  // The port server, and the relay in front of it when `rtt_ms` is not 0; the port to connect to.
  int StartFarEnd(const std::vector<std::string>& server_args, int rtt_ms = 0) {
    std::vector<std::string> args = {"--log", (dir_ / "far-end.log").string()};
    args.insert(args.end(), server_args.begin(), server_args.end());
    server_.emplace(python_, "rfc2217_port_server.py", args, dir_, "server");
    if (rtt_ms == 0 || server_->port() == 0) return server_->port();
    relay_.emplace(python_, "delay_relay.py",
                   std::vector<std::string>{"--target", std::to_string(server_->port()), "--rtt-ms",
                                            std::to_string(rtt_ms), "--jitter-ms", "4"},
                   dir_, "relay");
    return relay_->port();
  }

  // What the far end logged, once the server has ended.
  FarEndLog FarEnd() {
    server_->Wait();
    return e2e::ReadFarEndLog(dir_ / "far-end.log");
  }

  static std::string At(int port) { return "rfc2217://127.0.0.1:" + std::to_string(port); }

  fs::path python_;
  std::optional<PythonHelper> server_;
  std::optional<PythonHelper> relay_;
};

#define SKIP_WITHOUT_PYSERIAL()                                                             \
  if (python_.empty()) {                                                                    \
    GTEST_SKIP() << "/usr/bin/python3 with pyserial is missing (tools/install-deps tests)"; \
  }

struct Distance {
  const char* name;
  int rtt_ms;
};

class KovaAtADistance : public KovaAtTheFarEnd, public ::testing::WithParamInterface<Distance> {};

// Every byte arrives; DTR rises for the probe only; the probe's DSR read and every wait of the
// upload are at least their length where the emulator is: the probe's from DTR's rise to the
// read, an upload's from the last byte before it leaving the line to the first byte after it
// arriving. A 27010 image beyond 64 KiB has all three kinds of wait, the last after a full window.
TEST_P(KovaAtADistance, EveryByteArrivesAndEveryWaitIsWholeAtTheFarEnd) {
  SKIP_WITHOUT_PYSERIAL();
  const std::vector<std::string> args = {"fw.bin", "/27010", "/1"};
  const std::size_t length = 65537;
  const std::string trace = ReferenceTrace(args, length);
  const Bytes expected = e2e::TransmittedBytes(trace);
  const std::vector<e2e::TracedWait> waits = e2e::TracedWaits(trace);
  ASSERT_EQ(waits.size(), 5u);  // the probe's, 02h, 06h, 40h and 07h

  const int port = StartFarEnd({}, GetParam().rtt_ms);
  ASSERT_NE(port, 0);
  const e2e::ProgramRun run = RunKova("net", At(port), args, length);
  EXPECT_EQ(run.exit_status, 0) << run.output << run.error;
  const FarEndLog far = FarEnd();
  EXPECT_EQ(far.Values(), expected);
  EXPECT_EQ(far.end, "clean");
  // Off at the connection, on for the probe, off for the rest of the run.
  EXPECT_EQ(far.DtrLevels(), (std::vector<bool>{false, true, false}));
  ASSERT_EQ(far.dtr.size(), 3u);
  ASSERT_FALSE(far.polls.empty());
  const std::int64_t probe_wait = std::int64_t(waits[0].microseconds) * 1000;
  EXPECT_GE(far.polls[0] - far.dtr[1].at, probe_wait);
  EXPECT_LT(far.polls[0], far.dtr[2].at);
  if (far.bytes.size() != expected.size()) return;
  for (std::size_t k = 1; k < waits.size(); ++k) {
    const std::size_t before = waits[k].bytes_before;
    SCOPED_TRACE("the wait after byte " + std::to_string(before));
    const std::int64_t gap = far.bytes[before].arrived - far.bytes[before - 1].left;
    EXPECT_GE(gap, std::int64_t(waits[k].microseconds) * 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(NearAndFar, KovaAtADistance,
                         ::testing::Values(Distance{"Near", 0}, Distance{"At40msWithJitter", 40}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(KovaAtTheFarEnd, AServerThatReportsDsrOffGetsTheNodsrHint) {
  SKIP_WITHOUT_PYSERIAL();
  const int port = StartFarEnd({"--dsr", "off"});
  ASSERT_NE(port, 0);
  const e2e::ProgramRun run = RunKova("net", At(port), {"fw.bin", "/2716", "/1"}, 100);
  EXPECT_NE(run.output.find("Error: emulator not connected to defined serial port"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.error.find("for a link without DSR set KOVA_COM1=" + At(port) + ",nodsr"),
            std::string::npos)
      << run.error;
  EXPECT_TRUE(FarEnd().bytes.empty());
}

TEST_F(KovaAtTheFarEnd, NoDataGoesOutWhileTheServerHoldsItBack) {
  SKIP_WITHOUT_PYSERIAL();
  const int port = StartFarEnd({"--suspend-after", "1000", "--suspend-for", "0.5"});
  ASSERT_NE(port, 0);
  const std::vector<std::string> args = {"fw.bin", "/2764", "/1"};
  const Bytes expected = e2e::TransmittedBytes(ReferenceTrace(args, 4000));
  const e2e::ProgramRun run = RunKova("net", At(port), args, 4000);
  EXPECT_EQ(run.exit_status, 0) << run.output << run.error;
  const FarEndLog far = FarEnd();
  EXPECT_EQ(far.Values(), expected);
  ASSERT_TRUE(far.suspended && far.resumed);
  // What was on its way when the suspension went out may still come; nothing after that.
  std::size_t late = 0;
  for (const FarEndLog::Byte& byte : far.bytes) {
    if (byte.arrived > *far.suspended + 100'000'000 && byte.arrived < *far.resumed) ++late;
  }
  EXPECT_EQ(late, 0u);
}

TEST_F(KovaAtTheFarEnd, ASuspensionOfFiveSecondsFailsTheRun) {
  SKIP_WITHOUT_PYSERIAL();
  const int port = StartFarEnd({"--suspend-after", "1000", "--suspend-for", "30"});
  ASSERT_NE(port, 0);
  const e2e::ProgramRun run = RunKova("net", At(port), {"fw.bin", "/2764", "/1"}, 4000);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.output.find("Error: serial port write failed"), std::string::npos) << run.output;
  EXPECT_EQ(run.error.substr(0, run.error.find('\n')),
            "COM1 (" + At(port) + "): the server held the data back (FLOWCONTROL-SUSPEND) for 5 s");
  EXPECT_FALSE(fs::exists(dir_ / "net" / "kova.set"));
}

}  // namespace
