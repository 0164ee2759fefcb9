#include "platform/uart/port_bus.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

constexpr std::array<std::uint16_t, PortBus::kPortCount> kBaseAddresses = {0x3F8, 0x2F8, 0x3E8,
                                                                           0x2E8};

}  // namespace

std::uint16_t PortBus::BaseAddress(int com_number) {
  if (com_number < 1 || com_number > kPortCount) {
    throw std::out_of_range("no such COM port: " + std::to_string(com_number));
  }
  return kBaseAddresses[static_cast<std::size_t>(com_number - 1)];
}

PortBus::Port& PortBus::At(int com_number) {
  BaseAddress(com_number);  // checks the number
  return ports_[static_cast<std::size_t>(com_number - 1)];
}

const PortBus::Port& PortBus::At(int com_number) const {
  BaseAddress(com_number);
  return ports_[static_cast<std::size_t>(com_number - 1)];
}

void PortBus::Attach(int com_number, std::unique_ptr<LineBackend> backend) {
  Port& port = At(com_number);
  port.uart.reset();
  port.backend = std::move(backend);
  if (port.backend) port.uart = std::make_unique<Uart8250>(*port.backend);
  port.accessed = false;
}

PortBus::Port* PortBus::Find(std::uint16_t address, int& reg) {
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    const std::uint16_t base = kBaseAddresses[i];
    if (address >= base && address < base + 8) {
      if (!ports_[i].uart) return nullptr;
      reg = address - base;
      return &ports_[i];
    }
  }
  return nullptr;
}

void PortBus::Out(std::uint16_t address, std::uint8_t value) {
  int reg = 0;
  Port* port = Find(address, reg);
  if (port == nullptr) return;
  port->accessed = true;
  port->uart->Write(reg, value);
}

std::uint8_t PortBus::In(std::uint16_t address) {
  int reg = 0;
  Port* port = Find(address, reg);
  if (port == nullptr) return 0xFF;
  port->accessed = true;
  return port->uart->Read(reg);
}

bool PortBus::accessed(int com_number) const { return At(com_number).accessed; }

void PortBus::DrainAll() {
  for (Port& port : ports_) {
    if (port.uart && port.accessed) port.backend->Drain();
  }
}

void PortBus::CloseAll() {
  std::exception_ptr first_failure;
  for (Port& port : ports_) {
    if (!port.uart) continue;
    port.uart.reset();
    try {
      port.backend->Close();
    } catch (...) {
      // Every other port still gets closed; the first failure is passed on afterwards.
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace platform
