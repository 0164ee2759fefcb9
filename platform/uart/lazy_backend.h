#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/uart/line_backend.h"

namespace platform {

// A port with nothing usable behind it: no modem input is on (so the probe finds no emulator),
// the transmitter is always ready and every byte is dropped.
std::unique_ptr<LineBackend> MakeUnconnectedBackend();

// Makes its backend at the first access, so that a port the run never touches opens nothing and
// reports nothing. A factory that throws std::exception has its message reported once, and the
// port is then unconnected.
class LazyBackend final : public LineBackend {
 public:
  using Factory = std::function<std::unique_ptr<LineBackend>()>;

  LazyBackend(Factory factory, std::function<void(const std::string&)> report_error)
      : factory_(std::move(factory)), report_error_(std::move(report_error)) {}

  void SetLine(std::uint16_t divisor, std::uint8_t line_control) override {
    Get().SetLine(divisor, line_control);
  }
  void SetModemControl(bool dtr, bool rts) override { Get().SetModemControl(dtr, rts); }
  ModemInputs ReadModemInputs() override { return Get().ReadModemInputs(); }
  bool TransmitterReady() override { return Get().TransmitterReady(); }
  void TransmitByte(std::uint8_t value) override { Get().TransmitByte(value); }
  void ClearTransmitFifo() override { Get().ClearTransmitFifo(); }
  void Drain() override { Get().Drain(); }
  // Closes only a backend that was made.
  void Close() override {
    if (backend_) backend_->Close();
  }

  // Makes the backend.
  LineBackend& Resolve() override { return Get().Resolve(); }

  bool made() const { return backend_ != nullptr; }

 private:
  LineBackend& Get();

  Factory factory_;
  std::function<void(const std::string&)> report_error_;
  std::unique_ptr<LineBackend> backend_;
};

}  // namespace platform
