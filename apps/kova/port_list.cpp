#include "apps/kova/port_list.h"

#include <algorithm>

#include "platform/uart/port_bus.h"

namespace kova {

namespace {

using Kind = PortSetting::Kind;

// The KOVA_COMn value as the machine read it, or its problem.
std::string LeadsTo(const ComPortEntry& port) {
  const PortSetting& setting = port.setting;
  switch (setting.kind) {
    case Kind::kEmulator:
      return "emulator:" + setting.path + (setting.fast ? ",fast" : "");
    case Kind::kDevice:
    case Kind::kNetwork:
      return setting.path + (setting.no_dsr ? ",nodsr" : "");
    case Kind::kInvalid:
      break;
  }
  // The problem names its port first; the line does already.
  const std::string prefix = ComName(port.com_number) + ": ";
  return setting.problem.starts_with(prefix) ? setting.problem.substr(prefix.size())
                                             : setting.problem;
}

std::string State(const ComPortEntry& port) {
  std::string state = port.is_default ? "default; " : "";
  switch (port.setting.kind) {
    case Kind::kEmulator:
      state += port.exists ? "memory file exists" : "no memory file yet";
      break;
    case Kind::kDevice:
      state += port.exists ? "device exists" : "no such device";
      break;
    case Kind::kNetwork:
      state += "network port, not contacted";
      break;
    case Kind::kInvalid:
      break;
  }
  return "(" + state + ")";
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

std::vector<ComPortEntry> ComPortEntries(const GetEnv& get_env, const PathExists& exists) {
  std::vector<ComPortEntry> entries;
  for (int com = 1; com <= platform::PortBus::kPortCount; ++com) {
    const char* value = get_env(VariableName(com).c_str());
    ComPortEntry entry{com, ParsePortSetting(com, value), value == nullptr, false};
    const Kind kind = entry.setting.kind;
    if (kind == Kind::kEmulator || kind == Kind::kDevice) entry.exists = exists(entry.setting.path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string UsbDescription(const std::string& vendor_id, const std::string& product_id,
                           const std::string& manufacturer, const std::string& product) {
  std::string text = "USB " + vendor_id + ":" + product_id;
  for (const std::string& name : {manufacturer, product}) {
    if (!name.empty()) text += " " + name;
  }
  return text;
}

std::string FormatPortList(const std::vector<ComPortEntry>& ports,
                           const std::vector<SerialDevice>& devices) {
  std::size_t lead_width = 0;
  for (const ComPortEntry& port : ports) {
    if (port.setting.kind != Kind::kInvalid)
      lead_width = std::max(lead_width, LeadsTo(port).size());
  }
  std::string text;
  for (const ComPortEntry& port : ports) {
    text += ComName(port.com_number) + "  ";
    if (port.setting.kind == Kind::kInvalid) {
      text += LeadsTo(port) + "\n";
    } else {
      text += Padded(LeadsTo(port), lead_width) + "  " + State(port) + "\n";
    }
  }
  if (devices.empty()) return text + "Serial devices on this host: none found\n";
  text += "Serial devices on this host:\n";
  std::size_t device_width = 0;
  std::size_t name_width = 0;
  for (const SerialDevice& device : devices) {
    device_width = std::max(device_width, device.device.size());
    name_width = std::max(name_width, device.stable_name.size());
  }
  for (const SerialDevice& device : devices) {
    std::string line = "  " + Padded(device.device, device_width);
    if (name_width > 0) line += "  " + Padded(device.stable_name, name_width);
    if (!device.description.empty()) line += "  " + device.description;
    while (line.ends_with(' ')) line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace kova
