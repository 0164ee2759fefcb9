#pragma once

#include <cstdint>

#include "loader/image_buffer.h"
#include "loader/loader_state.h"

namespace loader {

// UART registers, addressed as PortCode | number.
inline constexpr std::uint8_t kTransmitHolding = 0x08;  // THR; DLL with the divisor latch on
inline constexpr std::uint8_t kInterruptEnable = 0x09;  // IER; DLM with the divisor latch on
inline constexpr std::uint8_t kFifoControl = 0x0A;
inline constexpr std::uint8_t kLineControl = 0x0B;
inline constexpr std::uint8_t kModemControl = 0x0C;
inline constexpr std::uint8_t kLineStatus = 0x0D;
inline constexpr std::uint8_t kModemStatus = 0x0E;

inline constexpr std::uint8_t kTransmitterEmpty = 0x20;  // LSR bit 5
inline constexpr std::uint8_t kDataSetReady = 0x20;      // MSR bit 5

// The only two waits the loader makes.
inline constexpr std::uint32_t kLongDelayUs = 196608;
inline constexpr std::uint32_t kShortDelayUs = 65536;

enum class ProbeResult { PortNotValid, NotConnected, Connected };

// Where frames and blocks take their bytes from; the 16-bit offset wraps within the bank.
struct BufferPosition {
  const Bank* bank;
  std::uint16_t offset;
};

// True for the four COM port codes only.
bool PortCodeIsValid(const Loader& loader);

// 115,200 baud, 8 data bits, no parity, 1 stop bit, no interrupts, FIFOs on and cleared. Fails,
// touching no register, on an invalid PortCode.
bool InitUart(Loader& loader);

// Raises DTR and RTS for 65,536 us and samples DSR.
ProbeResult ProbeEmulator(Loader& loader);

// Waits for the transmitter holding register of the UART at `port_code` to be empty, then
// writes the byte. Inline: it runs for every byte sent.
inline void SendByteTo(platform::IoBus& bus, std::uint16_t port_code, std::uint8_t value) {
  while ((bus.In(static_cast<std::uint16_t>(port_code | kLineStatus)) & kTransmitterEmpty) == 0) {
  }
  bus.Out(static_cast<std::uint16_t>(port_code | kTransmitHolding), value);
}

// SendByteTo on the loader's bus and port.
inline void SendByte(Loader& loader, std::uint8_t value) {
  SendByteTo(loader.platform.bus, loader.Settings.PortCode, value);
}

// A command byte and its ones' complement; fails, sending nothing, on an invalid PortCode.
bool SendCommand(Loader& loader, std::uint8_t command);

// 256 bytes from the position and their 8-bit sum; advances the position by 256.
void SendFrame(Loader& loader, BufferPosition& position);

// Command 09h and four frames: 1 KiB of the image in 1,030 bytes; advances the position by 1,024.
void SendBlock(Loader& loader, BufferPosition& position);

void Delay(Loader& loader, std::uint32_t interval_us);

}  // namespace loader
