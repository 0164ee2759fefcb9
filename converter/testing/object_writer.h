#pragma once

// Builds object files record by record, for test fixtures and the sample object file. Every
// record is a type byte, a 16-bit little-endian length counting the bytes after it, the content
// and a checksum byte that makes the sum of all bytes of the record 0 mod 256.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace converter::testing {

using Bytes = std::vector<std::uint8_t>;

inline void AppendWord(Bytes& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A name as the format holds it: a count byte, then the characters.
inline void AppendName(Bytes& bytes, std::string_view name) {
  bytes.push_back(static_cast<std::uint8_t>(name.size()));
  bytes.insert(bytes.end(), name.begin(), name.end());
}

inline std::uint8_t Checksum(const Bytes& record_without_checksum) {
  std::uint8_t sum = 0;
  for (std::uint8_t byte : record_without_checksum) sum = static_cast<std::uint8_t>(sum + byte);
  return static_cast<std::uint8_t>(-sum);
}

// A record of any type with the given content; the length field and checksum are made to fit.
inline Bytes Record(std::uint8_t type, const Bytes& content) {
  Bytes record{type};
  AppendWord(record, static_cast<std::uint16_t>(content.size() + 1));
  record.insert(record.end(), content.begin(), content.end());
  record.push_back(Checksum(record));
  return record;
}

// A record with a length field of the caller's choice and exactly `body` after it (for records
// whose length field does not fit what follows).
inline Bytes RawRecord(std::uint8_t type, std::uint16_t length_field, const Bytes& body) {
  Bytes record{type};
  AppendWord(record, length_field);
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

// 02h module header: the module name, the translator id and a zero byte.
inline Bytes ModuleHeader(std::string_view name, std::uint8_t translator_id = 0) {
  Bytes content;
  AppendName(content, name);
  content.push_back(translator_id);
  content.push_back(0);
  return Record(0x02, content);
}

// 06h content record: segment id, load address, data.
inline Bytes Content(std::uint8_t segment, std::uint16_t address, const Bytes& data) {
  Bytes content{segment};
  AppendWord(content, address);
  content.insert(content.end(), data.begin(), data.end());
  return Record(0x06, content);
}

// 04h module end record as the 8080 locator writes it: module type (1 for a main module) and the
// start address as segment id and offset.
inline Bytes ModuleEnd(std::uint8_t module_type = 1, std::uint16_t start = 0) {
  Bytes content{module_type, 0};
  AppendWord(content, start);
  return Record(0x04, content);
}

// 04h module end record as 8051 linkers write it: the module name, two zero bytes, the register
// bank mask and a zero byte.
inline Bytes ModuleEnd51(std::string_view name, std::uint8_t register_mask = 0x01) {
  Bytes content;
  AppendName(content, name);
  content.insert(content.end(), {0, 0, register_mask, 0});
  return Record(0x04, content);
}

// 0Eh end of file record of the 8080 format (only a checksum).
inline Bytes EndOfFile() { return Record(0x0E, {}); }

// 70h record with a tool's command line, as one 8051 linker writes before the module header.
inline Bytes ToolRecord(std::string_view text) {
  return Record(0x70, Bytes(text.begin(), text.end()));
}

// 0Eh segment definitions of the 8051 format: one segment.
inline Bytes SegmentDefinition(std::uint8_t segment, std::uint8_t info, std::uint16_t base,
                               std::uint16_t size, std::string_view name) {
  Bytes content{segment, info, 0, 0};
  AppendWord(content, base);
  AppendWord(content, size);
  AppendName(content, name);
  return Record(0x0E, content);
}

// 10h scope definition of the 8051 format: block type (0 module begins, 3 module ends) and name.
inline Bytes ScopeDefinition(std::uint8_t block_type, std::string_view name) {
  Bytes content{block_type};
  AppendName(content, name);
  return Record(0x10, content);
}

struct Symbol {
  std::uint8_t segment;
  std::uint8_t info;
  std::uint16_t offset;
  std::string_view name;
};

// 12h debug items of the 8051 format: definition type (0 local, 1 public, 2 segment symbols) and
// the symbols.
inline Bytes DebugItems(std::uint8_t definition_type, std::initializer_list<Symbol> symbols) {
  Bytes content{definition_type};
  for (const Symbol& symbol : symbols) {
    content.insert(content.end(), {symbol.segment, symbol.info});
    AppendWord(content, symbol.offset);
    content.push_back(0);
    AppendName(content, symbol.name);
  }
  return Record(0x12, content);
}

// 16h public definitions of the 8051 format.
inline Bytes PublicDefinitions(std::initializer_list<Symbol> symbols) {
  Bytes content;
  for (const Symbol& symbol : symbols) {
    content.insert(content.end(), {symbol.segment, symbol.info});
    AppendWord(content, symbol.offset);
    content.push_back(0);
    AppendName(content, symbol.name);
  }
  return Record(0x16, content);
}

// The records one after another.
inline Bytes ObjectFile(std::initializer_list<Bytes> records) {
  Bytes file;
  for (const Bytes& record : records) file.insert(file.end(), record.begin(), record.end());
  return file;
}

}  // namespace converter::testing
