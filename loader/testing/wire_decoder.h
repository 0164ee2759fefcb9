#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/fake_io_bus.h"

namespace loader::testing {

using platform::EventLog;
using platform::FakeIoBus;
using platform::LoggingClock;

using Payload = std::array<std::uint8_t, 1024>;

// What a run did on the line and the screen, read back from the log of a FakeIoBus, LoggingClock
// and LoggingConsole: "dtr on", "dtr off", "init" (FIFOs set up), "w65536" (a wait), "02" (a
// command byte with a correct complement), "B" (a block with correct complements and sums), "T" (a
// cell filled and the cursor parked), and "bad" for anything malformed on the line.
struct WireDecoding {
  std::vector<std::string> tokens;
  std::vector<Payload> blocks;
  std::size_t line_bytes = 0;
};

inline WireDecoding DecodeWire(const EventLog& log) {
  WireDecoding out;
  bool divisor_latch = false;
  bool tick_pending = false;
  std::vector<std::uint8_t> pending;  // line bytes of the item being decoded
  for (const std::string& event : log) {
    unsigned address = 0, value = 0, row = 0, column = 0;
    if (event.rfind("wait ", 0) == 0) {
      out.tokens.push_back("w" + event.substr(5));
    } else if (event == "put DB") {
      tick_pending = true;
    } else if (std::sscanf(event.c_str(), "cursor %u %u", &row, &column) == 2) {
      if (tick_pending && row == 127 && column == 79) out.tokens.push_back("T");
      tick_pending = false;
    } else if (std::sscanf(event.c_str(), "out %x %x", &address, &value) == 2) {
      const unsigned reg = address & 0x0F;
      if (reg == 0x0B) divisor_latch = (value & 0x80) != 0;
      if (reg == 0x0C) out.tokens.push_back(value == 0x03 ? "dtr on" : "dtr off");
      if (reg == 0x0A && value == 0xC7) out.tokens.push_back("init");
      if (reg != 0x08 || divisor_latch) continue;
      ++out.line_bytes;
      pending.push_back(static_cast<std::uint8_t>(value));
      if (pending.size() == 2 && pending[0] != 0x09) {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", pending[0]);
        out.tokens.push_back((pending[1] ^ 0xFF) == pending[0] ? text : "bad");
        pending.clear();
      } else if (pending.size() == 2 + 4 * 257) {
        bool good = pending[1] == 0xF6;
        Payload payload{};
        for (std::size_t frame = 0; frame < 4; ++frame) {
          std::uint8_t sum = 0;
          for (std::size_t i = 0; i < 256; ++i) {
            payload[frame * 256 + i] = pending[2 + frame * 257 + i];
            sum = static_cast<std::uint8_t>(sum + pending[2 + frame * 257 + i]);
          }
          good = good && sum == pending[2 + frame * 257 + 256];
        }
        out.tokens.push_back(good ? "B" : "bad");
        out.blocks.push_back(payload);
        pending.clear();
      }
    }
  }
  if (!pending.empty()) out.tokens.push_back("bad");
  return out;
}

// Expands a compact sequence: tokens separated by spaces, "(a b)x3" repeats a group.
inline std::vector<std::string> Expand(const std::string& compact) {
  std::vector<std::string> tokens;
  std::istringstream in(compact);
  std::string word;
  std::vector<std::string> group;
  bool in_group = false;
  while (in >> word) {
    if (word.front() == '(') {
      in_group = true;
      group.clear();
      word.erase(0, 1);
    }
    const auto close = word.find(')');
    if (in_group && close != std::string::npos) {
      group.push_back(word.substr(0, close));
      const int repeats = std::stoi(word.substr(close + 2));
      for (int r = 0; r < repeats; ++r) tokens.insert(tokens.end(), group.begin(), group.end());
      in_group = false;
    } else if (in_group) {
      group.push_back(word);
    } else {
      tokens.push_back(word);
    }
  }
  return tokens;
}

}  // namespace loader::testing
