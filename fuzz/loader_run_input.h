#pragma once

// What one fuzz input of the loader's whole run stands for, and its byte form:
//   byte 0          settings: 0 to 200 is a "kova.set" of that many bytes, which follow; above
//                   200 there is no "kova.set"
//   next byte       flags (below)
//   next byte       length of the command tail, which follows
//   next byte       KiB added to the image file when kPadImage is set
//   the rest        the image file's own bytes
// An input that ends early leaves the remaining fields empty.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace loader {

struct LoaderRunInput {
  static constexpr std::uint8_t kSettingsReadOnly = 0x01;
  // Bits 1 to 4: the emulator on COM1 to COM4 is switched off (no DSR, takes nothing).
  static constexpr std::uint8_t kCom1Off = 0x02;
  // The image is also stored under the name the run will look for (and always as "prog.bin").
  static constexpr std::uint8_t kImageWhereLooked = 0x20;
  static constexpr std::uint8_t kImageReadOnly = 0x40;
  static constexpr std::uint8_t kPadImage = 0x80;
  static constexpr std::size_t kMaxSettingsBytes = 200;

  std::optional<std::vector<std::uint8_t>> settings;
  std::uint8_t flags = 0;
  std::string tail;
  std::uint8_t pad_kib = 0;
  std::vector<std::uint8_t> image;

  bool ComOff(int com) const { return (flags & (kCom1Off << (com - 1))) != 0; }

  // The image file: its own bytes, then pad_kib KiB of a pattern when kPadImage is set.
  std::vector<std::uint8_t> ImageFile() const {
    std::vector<std::uint8_t> file = image;
    if ((flags & kPadImage) != 0) {
      for (std::size_t k = 0; k < std::size_t{pad_kib} * 1024; ++k) {
        file.push_back(static_cast<std::uint8_t>(k * 7 + k / 1024 + 1));
      }
    }
    return file;
  }

  static LoaderRunInput Decode(std::span<const std::uint8_t> data) {
    LoaderRunInput input;
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < data.size() ? data[at++] : 0; };
    const auto take = [&](std::size_t count) {
      const std::size_t n = std::min(count, data.size() - std::min(at, data.size()));
      const auto first = data.begin() + static_cast<std::ptrdiff_t>(std::min(at, data.size()));
      at += n;
      return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(n));
    };
    const bool has_settings = at < data.size() && data[0] <= kMaxSettingsBytes;
    const std::uint8_t settings_size = next();
    if (has_settings) input.settings = take(settings_size);
    input.flags = next();
    const std::vector<std::uint8_t> tail = take(next());
    input.tail.assign(tail.begin(), tail.end());
    input.pad_kib = next();
    input.image = take(data.size());
    return input;
  }

  std::vector<std::uint8_t> Encode() const {
    std::vector<std::uint8_t> data;
    data.push_back(settings ? static_cast<std::uint8_t>(settings->size()) : 0xFF);
    if (settings) data.insert(data.end(), settings->begin(), settings->end());
    data.push_back(flags);
    data.push_back(static_cast<std::uint8_t>(tail.size()));
    data.insert(data.end(), tail.begin(), tail.end());
    data.push_back(pad_kib);
    data.insert(data.end(), image.begin(), image.end());
    return data;
  }
};

}  // namespace loader
