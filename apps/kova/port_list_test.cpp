#include "apps/kova/port_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace kova {
namespace {

TEST(PortList, ShowsWhereEachPortLeadsAndTheHostsDevices) {
  const std::map<std::string, std::string> env{
      {"KOVA_COM1", "emulator:/home/me/em.mem,fast"},
      {"KOVA_COM2", "/dev/ttyFKU0,nodsr"},
      {"KOVA_COM4", ""},
  };
  const std::set<std::string> present{"/home/me/em.mem", "/dev/ttyFKU0"};
  const auto get_env = [&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  const auto exists = [&](const std::string& path) { return present.count(path) != 0; };
  std::vector<ComPortEntry> ports = ComPortEntries(get_env, exists);
  ASSERT_EQ(ports.size(), 4u);
  // Unset, COM3 leads to the host's default device, which this fake host does not have; its name
  // differs from host to host, so the listing is shown with a fixed one.
  EXPECT_TRUE(ports[2].is_default);
  EXPECT_FALSE(ports[2].exists);
  ASSERT_EQ(ports[2].setting.kind, PortSetting::Kind::kDevice);
  ports[2].setting.path = "/dev/ttyF2";

  const std::vector<SerialDevice> devices{
      {"/dev/ttyF0", "", ""},
      {"/dev/ttyFKU0", "/dev/serial/by-id/usb-Maker_Adapter-if00-port0",
       UsbDescription("1234", "5678", "Maker", "Serial Adapter")},
  };
  EXPECT_EQ(FormatPortList(ports, devices),
            "COM1  emulator:/home/me/em.mem,fast  (memory file exists)\n"
            "COM2  /dev/ttyFKU0,nodsr             (device exists)\n"
            "COM3  /dev/ttyF2                     (default; no such device)\n"
            "COM4  KOVA_COM4 is empty; set it to a serial device or to emulator:PATH\n"
            "Serial devices on this host:\n"
            "  /dev/ttyF0\n"
            "  /dev/ttyFKU0  /dev/serial/by-id/usb-Maker_Adapter-if00-port0  USB 1234:5678 Maker "
            "Serial Adapter\n");
}

TEST(PortList, SaysWhenTheHostHasNoSerialDevice) {
  const auto no_env = [](const char*) -> const char* { return "emulator:em.mem"; };
  const auto nothing = [](const std::string&) { return false; };
  EXPECT_EQ(FormatPortList(ComPortEntries(no_env, nothing), {}),
            "COM1  emulator:em.mem  (no memory file yet)\n"
            "COM2  emulator:em.mem  (no memory file yet)\n"
            "COM3  emulator:em.mem  (no memory file yet)\n"
            "COM4  emulator:em.mem  (no memory file yet)\n"
            "Serial devices on this host: none found\n");
}

TEST(PortList, ANetworkPortIsNeitherLookedAtNorContacted) {
  const auto env = [](const char* name) -> const char* {
    return std::string(name) == "KOVA_COM1" ? "rfc2217://lab:2217,nodsr" : "emulator:em.mem";
  };
  std::vector<std::string> looked_at;
  const auto exists = [&](const std::string& path) {
    looked_at.push_back(path);
    return true;
  };
  const std::string listing = FormatPortList(ComPortEntries(env, exists), {});
  EXPECT_EQ(listing.substr(0, listing.find('\n')),
            "COM1  rfc2217://lab:2217,nodsr  (network port, not contacted)");
  EXPECT_EQ(std::count(looked_at.begin(), looked_at.end(), "rfc2217://lab:2217"), 0);
}

TEST(PortList, UsbDescriptionLeavesOutNamesTheDeviceDoesNotGive) {
  EXPECT_EQ(UsbDescription("1a86", "7523", "", "USB Serial"), "USB 1a86:7523 USB Serial");
  EXPECT_EQ(UsbDescription("2341", "0043", "", ""), "USB 2341:0043");
}

}  // namespace
}  // namespace kova
