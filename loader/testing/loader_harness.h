#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "loader/loader_state.h"
#include "loader/run_loader.h"
#include "loader/run_settings.h"
#include "loader/settings_file.h"
#include "platform/screen/screen_model.h"
#include "platform/sim/fake_io_bus.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/string_output.h"

namespace loader::testing {

using platform::EventLog;
using platform::FakeIoBus;
using platform::LoggingClock;

// Passes everything on to the screen model, and logs the cursor moves and the filled cells into
// the bus's log, so that a test sees ticks and blocks in their order: "cursor 127 79", "put DB".
class LoggingConsole final : public platform::Console {
 public:
  LoggingConsole(platform::Console& screen, EventLog& log) : screen_(screen), log_(log) {}
  void DisplayString(std::string_view text) override { screen_.DisplayString(text); }
  void CharacterOutput(std::uint8_t character) override {
    if (character == 0xDB) log_.push_back("put DB");
    screen_.CharacterOutput(character);
  }
  void WriteStandardOutput(std::string_view bytes) override { screen_.WriteStandardOutput(bytes); }
  std::uint8_t ActivePage() override { return screen_.ActivePage(); }
  platform::CursorPosition ReadCursor(std::uint8_t page) override {
    return screen_.ReadCursor(page);
  }
  void SetCursor(std::uint8_t page, platform::CursorPosition position) override {
    log_.push_back("cursor " + std::to_string(position.row) + " " +
                   std::to_string(position.column));
    screen_.SetCursor(page, position);
  }

 private:
  platform::Console& screen_;
  EventLog& log_;
};

// One loader's world in memory: disk, screen, a recording bus with the emulator answering the
// probe, a clock that does not wait, and the diagnostics channel.
struct LoaderHarness {
  EventLog log;
  FakeIoBus bus{log};
  LoggingClock clock{log};
  platform::SimFileSystem files;
  platform::ScreenModel screen;
  LoggingConsole console{screen, log};
  platform::StringOutput diagnostics;
  LoaderPlatform platform{files, console, bus, clock, diagnostics};

  int Run(std::string_view tail) { return RunLoader(tail, platform); }

  // A fresh state for calling the routines one by one.
  std::unique_ptr<Loader> NewLoader() { return std::make_unique<Loader>(platform); }

  // An image whose byte k is (k * 7 + k / 256 + 1) mod 256, so no two frames look alike.
  static std::vector<std::uint8_t> Pattern(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t k = 0; k < length; ++k) bytes[k] = std::uint8_t(k * 7 + k / 256 + 1);
    return bytes;
  }
  void PutImage(const std::string& name, std::size_t length) { files.Put(name, Pattern(length)); }

  void PutSettings(const RunSettings& settings) {
    const RunSettingsBytes bytes = ToBytes(settings);
    files.Put(std::string(kSettingsFileName), {bytes.begin(), bytes.end()});
  }
  std::vector<std::uint8_t> SettingsBytes() const {
    return files.Get(std::string(kSettingsFileName)).value_or(std::vector<std::uint8_t>{});
  }

  // The screen's rows in UTF-8, trailing spaces removed, from the first row of the output.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 0; row < screen.RowCount(); ++row) rows.push_back(screen.RowUtf8(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
};

// A settings record as the loader writes it.
inline RunSettings Settings(std::uint16_t port_code, std::string_view name, std::uint8_t type) {
  RunSettings settings;
  settings.PortCode = port_code;
  for (std::size_t i = 0; i < name.size() && i < settings.FileName.size(); ++i) {
    settings.FileName[i] = name[i];
  }
  settings.NameLength = static_cast<std::uint8_t>(name.size());
  settings.EpromType = type;
  return settings;
}

}  // namespace loader::testing
