// The host's serial devices found in a directory tree made to look like /dev and /sys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "apps/kova/port_list.h"
#include "testing/program_run.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

class FindSerialDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = e2e::MakeTemporaryDirectory("kova-ports-");
    ASSERT_FALSE(root_.empty());
    dev_ = root_ / "dev";
    sys_ = root_ / "sys";
    fs::create_directories(dev_);
    fs::create_directories(sys_ / "class" / "tty");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // A USB adapter: the USB device with its ids and names, its interface, and the tty below it,
  // linked from /sys/class/tty as the kernel does.
  void AddUsbTty(const std::string& tty, const std::string& usb, const std::string& vendor,
                 const std::string& product, const std::string& maker, const std::string& name) {
    const fs::path device = sys_ / "devices" / "pci0000:00" / "usb1" / usb;
    Write(device / "idVendor", vendor + "\n");
    Write(device / "idProduct", product + "\n");
    if (!maker.empty()) Write(device / "manufacturer", maker + "\n");
    if (!name.empty()) Write(device / "product", name + "\n");
    const fs::path interface = device / (usb + ":1.0");
    const fs::path tty_dir = interface / tty / "tty" / tty;
    fs::create_directories(tty_dir);
    fs::create_directory_symlink("../../../" + tty, tty_dir / "device");
    fs::create_directory_symlink(fs::relative(tty_dir, sys_ / "class" / "tty"),
                                 sys_ / "class" / "tty" / tty);
  }

  // A legacy UART port; type 0 when no UART answers at its address.
  void AddUartTty(const std::string& tty, const std::string& type) {
    const fs::path platform_device = sys_ / "devices" / "platform" / "serial8250";
    const fs::path tty_dir = platform_device / "tty" / tty;
    Write(tty_dir / "type", type + "\n");
    fs::create_directory_symlink("../../../serial8250", tty_dir / "device");
    fs::create_directory_symlink(fs::relative(tty_dir, sys_ / "class" / "tty"),
                                 sys_ / "class" / "tty" / tty);
  }

  void AddStableName(const std::string& link, const std::string& tty) {
    fs::create_directories(dev_ / "serial" / "by-id");
    fs::create_symlink("../../" + tty, dev_ / "serial" / "by-id" / link);
  }

  std::string Dev(const std::string& name) const { return (dev_ / name).string(); }

  fs::path root_, dev_, sys_;
};

TEST_F(FindSerialDevicesTest, ListsAdaptersWithStableNamesAndUsbIdsAndRealUarts) {
  AddUsbTty("ttyUSB0", "1-1", "0403", "6001", "FTDI", "FT232R USB UART");
  AddUsbTty("ttyACM0", "1-2", "2341", "0043", "", "");
  AddUartTty("ttyS0", "4");
  AddUartTty("ttyS1", "0");
  // A virtual console and a pseudo-terminal master have no device behind them.
  fs::create_directories(sys_ / "class" / "tty" / "tty0");
  fs::create_directories(sys_ / "class" / "tty" / "ptmx");
  AddStableName("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "ttyUSB0");
  // The device node as a FIFO: opening it would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo(Dev("ttyUSB0").c_str(), 0600), 0);
  // A link whose device sysfs does not show is listed all the same.
  AddStableName("usb-Other_Adapter-if00", "ttyUSB7");

  const std::vector<SerialDevice> devices = FindSerialDevices(dev_, sys_);
  ASSERT_EQ(devices.size(), 4u);
  const std::string by_id = (dev_ / "serial" / "by-id").string() + "/";
  EXPECT_EQ(devices[0].device, Dev("ttyACM0"));
  EXPECT_EQ(devices[0].stable_name, "");
  EXPECT_EQ(devices[0].description, "USB 2341:0043");
  EXPECT_EQ(devices[1].device, Dev("ttyS0"));
  EXPECT_EQ(devices[1].description, "");
  EXPECT_EQ(devices[2].device, Dev("ttyUSB0"));
  EXPECT_EQ(devices[2].stable_name, by_id + "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
  EXPECT_EQ(devices[2].description, "USB 0403:6001 FTDI FT232R USB UART");
  EXPECT_EQ(devices[3].device, Dev("ttyUSB7"));
  EXPECT_EQ(devices[3].stable_name, by_id + "usb-Other_Adapter-if00");
}

TEST_F(FindSerialDevicesTest, NoneWithoutSerialHardwareOrWithoutTheTrees) {
  AddUartTty("ttyS3", "0");
  EXPECT_TRUE(FindSerialDevices(dev_, sys_).empty());
  EXPECT_TRUE(FindSerialDevices(root_ / "no-dev", root_ / "no-sys").empty());
}

TEST(HostPathExists, LooksWithoutOpening) {
  const fs::path dir = e2e::MakeTemporaryDirectory("kova-exists-");
  std::ofstream(dir / "em.mem") << "x";
  EXPECT_TRUE(HostPathExists((dir / "em.mem").string()));
  EXPECT_FALSE(HostPathExists((dir / "none.mem").string()));
  // A FIFO would stall an open until a writer comes: stat alone does not wait.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(HostPathExists((dir / "fifo").string()));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace kova
