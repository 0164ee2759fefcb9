#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace loader {

// The settings of one run; also, byte for byte, the record of the settings file.
// Field names follow the record's documented layout.
struct RunSettings {
  std::uint16_t PortCode = 0;       // offset 0, little-endian on the wire; 0 = none given
  std::array<char, 80> FileName{};  // offset 2, NUL-padded; 80 characters have no NUL
  std::uint8_t NameLength = 0;      // offset 82
  std::uint8_t Command = 0;         // offset 83, a CommandCode
  std::uint8_t Reserved = 0;        // offset 84, carried over from the settings file
  std::uint8_t EpromType = 0;       // offset 85; 0 = none given
  friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

inline constexpr std::size_t kRunSettingsSize = 86;
static_assert(sizeof(RunSettings) == kRunSettingsSize);
static_assert(offsetof(RunSettings, FileName) == 2 && offsetof(RunSettings, NameLength) == 82 &&
              offsetof(RunSettings, Command) == 83 && offsetof(RunSettings, Reserved) == 84 &&
              offsetof(RunSettings, EpromType) == 85);
using RunSettingsBytes = std::array<std::uint8_t, kRunSettingsSize>;

// The record in its file form (multi-byte fields little-endian, no gaps).
RunSettingsBytes ToBytes(const RunSettings& settings);
RunSettings FromBytes(const RunSettingsBytes& bytes);

// The name as a string: the characters up to the first NUL or the end of the 80-byte field.
std::string_view FileNameText(const RunSettings& settings);

enum CommandCode : std::uint8_t {
  kCommandUpload = 0,
  kCommandReset = 1,    // "r"
  kCommandDisable = 2,  // "d"
  kCommandEnable = 3,   // "e"
  kCommandClear = 4,    // "f"
  kCommandHelp = 5,     // "h" or "?"
};

// Per-type constants, indexed by EpromType 0 to 7. Type 0 is "no type": no image fits it.
struct EpromTypeInfo {
  std::string_view ShortName;
  std::uint16_t CapacityKiB;  // 0 for type 0
  std::uint8_t AddressMask;   // types 1 to 6 only
  std::uint8_t FillRepeats;   // types 1 to 6 only
  std::uint8_t FrameLength;
  char FrameChar;
  std::string_view BlockLabel;
};

inline constexpr std::uint8_t kHighestEpromType = 7;
inline constexpr std::uint8_t kEpromType27010 = 7;

inline constexpr std::array<EpromTypeInfo, 8> EpromTypeTable{{
    {"?", 0, 0x00, 0, 0, ' ', ""},
    {"2716", 2, 0x7E, 32, 2, '-', "block=1K"},
    {"2732", 4, 0x7C, 16, 4, '-', "block=1K"},
    {"2764", 8, 0x78, 8, 8, '-', "block=1K"},
    {"27128", 16, 0x70, 4, 16, '-', "block=1K"},
    {"27256", 32, 0x60, 2, 32, '-', "block=1K"},
    {"27512", 64, 0x40, 1, 64, '-', "block=1K"},
    {"27010", 128, 0x00, 0, 64, '=', "block=2K"},
}};

// Only 1 to 7 are types; a foreign settings file may hold 8 to 255, which counts as no type.
constexpr bool IsEpromType(std::uint8_t type) { return type >= 1 && type <= kHighestEpromType; }

// "?" for any value outside 1 to 7.
std::string_view ShortName(std::uint8_t type);
// None for type 0 and for values above 7: no image fits.
std::optional<std::uint32_t> MaxFileLength(std::uint8_t type);
// Types 1 to 6 (the callers never ask for others).
std::uint8_t AddressMask(std::uint8_t type);
std::uint8_t FillRepeats(std::uint8_t type);
std::uint16_t CapacityKiB(std::uint8_t type);
// Types 1 to 7.
std::uint8_t FrameLength(std::uint8_t type);
char FrameChar(std::uint8_t type);
// True for the "block=2K" variant of the status box (type 7).
bool UsesTwoKiBBlockLabel(std::uint8_t type);

// A PortCode is the UART base address minus 8.
inline constexpr std::array<std::uint16_t, 4> kComPortCodes{0x03F0, 0x02F0, 0x03E0, 0x02E0};

// com 1 to 4.
constexpr std::uint16_t PortCodeOfCom(int com) { return kComPortCodes[com - 1]; }
bool IsValidPortCode(std::uint16_t port_code);
// '1' to '4' for the four codes, '?' for any other.
char ComDigit(std::uint16_t port_code);

}  // namespace loader
