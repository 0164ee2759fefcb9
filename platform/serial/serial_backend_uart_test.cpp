// The bridge behind the UART model, driven through COM1's registers the way the loader programs
// them: the probe, the UART set-up, and bytes sent on the transmitter-empty bit.

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial/serial_backend.h"
#include "platform/uart/port_bus.h"
#include "testing/pty_pair.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t kThr = 0x3F8, kIer = 0x3F9, kFcr = 0x3FA, kLcr = 0x3FB, kMcr = 0x3FC,
                        kLsr = 0x3FD, kMsr = 0x3FE;

struct Com1OverPty {
  explicit Com1OverPty(bool no_dsr) {
    SerialDeviceConfig config{"COM1", pty.slave_path(), no_dsr};
    config.report_line = [this](const std::string& line) { reported.push_back(line); };
    bus.Attach(1, MakeSerialDeviceBackend(config));
  }

  // MCR 03h, the wait (drained first, as every wait is), MSR twice, MCR 00h; the kept MSR value.
  std::uint8_t Probe() {
    bus.Out(kMcr, 0x03);
    bus.DrainAll();
    bus.In(kMsr);
    const std::uint8_t kept = bus.In(kMsr);
    bus.Out(kMcr, 0x00);
    return kept;
  }

  void InitUart() {
    for (auto [address, value] : {std::pair{kLcr, 0x83},
                                  {kThr, 0x01},
                                  {kIer, 0x00},
                                  {kLcr, 0x03},
                                  {kIer, 0x00},
                                  {kFcr, 0xC7}}) {
      bus.Out(address, std::uint8_t(value));
    }
  }

  void SendByte(std::uint8_t value) {
    while ((bus.In(kLsr) & 0x20) == 0) {
    }
    bus.Out(kThr, value);
  }

  e2e::PtyPair pty;
  PortBus bus;
  std::vector<std::string> reported;
};

TEST(SerialBackendBehindTheUart, CarriesTheLoadersProgrammingToTheDevice) {
  Com1OverPty com1(/*no_dsr=*/true);
  e2e::MasterReader reader(com1.pty.master());
  EXPECT_EQ(com1.Probe() & 0x20, 0x20) << "DSR on with nodsr";
  com1.InitUart();
  termios settings{};
  ASSERT_EQ(tcgetattr(com1.pty.master(), &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), B115200);
  EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB), tcflag_t(CS8));

  std::vector<std::uint8_t> sent;
  for (int round = 0; round < 20; ++round) {  // 20 x 256 bytes: more than one write's worth
    for (int value = 0; value < 256; ++value) sent.push_back(std::uint8_t(value));
  }
  for (std::uint8_t value : sent) com1.SendByte(value);
  com1.bus.DrainAll();
  com1.bus.CloseAll();
  EXPECT_EQ(reader.WaitFor(sent.size(), milliseconds(5000)), sent);
  EXPECT_TRUE(com1.reported.empty());
}

TEST(SerialBackendBehindTheUart, APtyWithoutNodsrProbesAsNotConnected) {
  Com1OverPty com1(/*no_dsr=*/false);
  EXPECT_EQ(com1.Probe() & 0x20, 0x00);
  ASSERT_EQ(com1.reported.size(), 1u);
  EXPECT_NE(com1.reported[0].find(",nodsr"), std::string::npos) << com1.reported[0];
}

}  // namespace
}  // namespace platform
