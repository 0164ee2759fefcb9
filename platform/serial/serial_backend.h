#pragma once

#include <memory>
#include <string>

#include "platform/uart/line_backend.h"

namespace platform {

struct SerialDeviceConfig {
  std::string com_name;  // "COM1" to "COM4", for messages
  std::string device;    // the host's device, e.g. /dev/ttyUSB0
  bool no_dsr = false;   // a link without a DSR line: the probe counts the emulator as present
};

// The line backend that carries a UART's effect to the host's serial device. The device is opened
// at the first access, not here.
std::unique_ptr<LineBackend> MakeSerialDeviceBackend(const SerialDeviceConfig& config);

}  // namespace platform
