#include <stdexcept>

#include "platform/serial/serial_backend.h"

namespace platform {

// Until the host serial bridge exists, a device path cannot be used.
std::unique_ptr<LineBackend> MakeSerialDeviceBackend(const SerialDeviceConfig& config) {
  throw std::runtime_error(config.com_name + ": serial devices are not supported yet (" +
                           config.device + "); use KOVA_" + config.com_name + "=emulator:PATH");
}

}  // namespace platform
