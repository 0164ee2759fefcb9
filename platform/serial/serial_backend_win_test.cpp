// The serial bridge on Windows, as far as a machine without a serial port can show it: a port
// that is missing and a file that is no serial device. No test here opens a COM port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/run_end.h"
#include "platform/serial/serial_backend.h"
#include "testing/program_run.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class WinSerialBackendTest : public ::testing::Test {
 protected:
  SerialDeviceConfig Config(const std::string& device, bool no_dsr) {
    SerialDeviceConfig config{"COM2", device, no_dsr};
    config.report_line = [this](const std::string& line) { reported_.push_back(line); };
    return config;
  }

  std::vector<std::string> reported_;
};

TEST_F(WinSerialBackendTest, ADeviceThatCannotBeUsedShowsDsrOffAndSaysWhyOnce) {
  const fs::path dir = e2e::MakeTemporaryDirectory("win_serial_test.");
  ASSERT_FALSE(dir.empty());
  const std::string plain_file = (dir / "plain.txt").string();
  std::ofstream(plain_file) << "not a port";
  // A name in the device namespace that no driver owns: the way a missing COM port fails.
  const std::string missing = "\\\\.\\KOVA-NO-SUCH-PORT";
  const struct {
    std::string device;
    std::string report_start;
  } cases[] = {
      {missing, "COM2: cannot open " + missing + ": "},
      {plain_file, "COM2: " + plain_file + " is not a serial device ("},
  };
  for (const auto& c : cases) {
    for (const bool no_dsr : {false, true}) {
      SCOPED_TRACE(c.device + (no_dsr ? ",nodsr" : ""));
      reported_.clear();
      auto backend = MakeSerialDeviceBackend(Config(c.device, no_dsr));
      backend->SetModemControl(true, true);
      EXPECT_FALSE(backend->ReadModemInputs().dsr);
      EXPECT_FALSE(backend->ReadModemInputs().dsr);
      ASSERT_EQ(reported_.size(), 1u);
      EXPECT_EQ(reported_[0].rfind(c.report_start, 0), 0u) << reported_[0];
      EXPECT_NE(reported_[0].find("; set KOVA_COM2 to the emulator's serial device"),
                std::string::npos)
          << reported_[0];
      // Whatever the loader does next fails with the same reason, and nothing more is said.
      EXPECT_TRUE(backend->TransmitterReady());
      try {
        backend->TransmitByte(0x55);
        ADD_FAILURE() << "the send did not fail";
      } catch (const LinkFailed& failure) {
        EXPECT_EQ(reported_[0].rfind(failure.reason + "; ", 0), 0u) << failure.reason;
      }
      EXPECT_THROW(backend->SetLine(1, 0x03), LinkFailed);
      backend->Drain();
      backend->Close();
      EXPECT_EQ(reported_.size(), 1u);
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace platform
