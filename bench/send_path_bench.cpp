// The loader's send path in one process: SendBlock through the I/O bus, the 8250 model and the
// built-in EPROM emulator without line pacing, as `kova` runs it against emulator:PATH,fast.
// One iteration is one 1 KiB block, 1,030 bytes on the line.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "loader/loader_state.h"
#include "loader/serial_link.h"
#include "platform/emulator/eprom_emulator.h"
#include "platform/sim/fake_clock.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/string_output.h"
#include "platform/uart/port_bus.h"

namespace {

constexpr std::uint16_t kCom1PortCode = 0x3F0;
constexpr std::uint8_t kLoadStart = 0x03;
constexpr std::uint8_t kDeviceUpTo64K = 0x07;
constexpr std::uint8_t kMask27512 = 0x40;
constexpr std::uint8_t kLoadEnd = 0x04;
constexpr std::uint32_t kBlockBytes = 1024;
constexpr std::uint32_t kBlockLineBytes = 1030;

// The send path writes nothing to the screen.
class NullConsole final : public platform::Console {
 public:
  void DisplayString(std::string_view) override {}
  void CharacterOutput(std::uint8_t) override {}
  void WriteStandardOutput(std::string_view) override {}
  std::uint8_t ActivePage() override { return 0; }
  platform::CursorPosition ReadCursor(std::uint8_t) override { return {}; }
  void SetCursor(std::uint8_t, platform::CursorPosition) override {}
};

// One loader wired to COM1 with the fast emulator behind it, its UART set up, and an image whose
// bytes differ from frame to frame.
struct SendPath {
  SendPath() {
    // The memory file would be on the simulated disk; it is never written (nothing is closed).
    auto backend = std::make_unique<platform::EmulatorBackend>(
        platform::EmulatorConfig{.com_name = "COM1", .path = "emulator.mem", .fast = true}, files,
        [this](const std::string& line) { problems += line + "\n"; });
    emulator = backend.get();
    bus.Attach(1, std::move(backend));
    loader.Settings.PortCode = kCom1PortCode;
    for (std::uint32_t k = 0; k < loader::kBankSize; ++k) {
      loader.Image.LowBank[k] = static_cast<std::uint8_t>(k * 7 + k / 256 + 1);
    }
    loader::InitUart(loader);
  }

  // A load of one 64 KiB bank, as the upload of a 27512 starts it.
  void StartLoad() {
    loader::SendCommand(loader, kLoadStart);
    loader::SendCommand(loader, kDeviceUpTo64K);
    loader::SendCommand(loader, kMask27512);
  }

  // Empty when every block went in whole: no error and the memory holds the image.
  std::string Check(std::uint32_t blocks_sent) const {
    const platform::EmulatorProtocol& protocol = emulator->protocol();
    if (!problems.empty()) return problems;
    if (protocol.total_errors() != 0) return "the emulator counted errors on the line";
    if (protocol.blocks_stored() != blocks_sent) return "the emulator stored fewer blocks";
    const std::uint32_t filled = blocks_sent >= 64 ? loader::kBankSize : blocks_sent * kBlockBytes;
    for (std::uint32_t k = 0; k < filled; ++k) {
      if (protocol.memory()[k] != loader.Image.LowBank[k]) return "the emulator memory differs";
    }
    return {};
  }

  std::string problems;
  platform::SimFileSystem files;
  NullConsole console;
  platform::PortBus bus;
  platform::FakeClock clock;
  platform::StringOutput diagnostics;
  loader::LoaderPlatform machine{files, console, bus, clock, diagnostics};
  loader::Loader loader{machine};
  platform::EmulatorBackend* emulator = nullptr;
};

void BM_SendBlock(benchmark::State& state) {
  auto path = std::make_unique<SendPath>();
  loader::BufferPosition position{&path->loader.Image.LowBank, 0};
  std::uint32_t blocks = 0;
  for (auto _ : state) {
    // A bank holds 64 blocks; the next load starts over at its beginning (8 bytes in 64 KiB).
    if (position.offset == 0) {
      if (blocks != 0) loader::SendCommand(path->loader, kLoadEnd);
      path->StartLoad();
    }
    loader::SendBlock(path->loader, position);
    ++blocks;
  }
  path->bus.DrainAll();  // the last bytes may still be in the UART's lent room
  const std::string problem = path->Check(blocks);
  if (!problem.empty()) state.SkipWithError(problem.c_str());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockLineBytes));
}
BENCHMARK(BM_SendBlock);

}  // namespace

BENCHMARK_MAIN();
