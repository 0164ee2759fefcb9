#include "converter/object_reader.h"

#include <algorithm>

#include "converter/object_image.h"
#include "converter/report.h"

namespace converter {

namespace {

// Reads `count` bytes of the input. Delivering fewer (the end of the file) is a failure like an
// error return; the result is left for CheckRead.
void ReadInput(ConverterState& state, std::uint8_t* buffer, std::size_t count) {
  std::size_t delivered = 0;
  bool error = false;
  while (delivered < count) {
    const auto got = state.files.Read(*state.input, buffer + delivered, count - delivered);
    if (!got) {
      error = true;
      break;
    }
    if (*got == 0) break;
    delivered += *got;
  }
  state.input_position += delivered;
  state.input_failed = error || delivered != count;
}

std::uint8_t ReadCheckedByte(ConverterState& state) {
  std::uint8_t value = 0;
  ReadInput(state, &value, 1);
  CheckRead(state);
  return value;
}

std::uint16_t ReadCheckedWord(ConverterState& state) {
  std::uint8_t bytes[2] = {0, 0};
  ReadInput(state, bytes, 2);
  CheckRead(state);
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Goes on reading at `target`, which must leave at least one byte of the file beyond it.
void SkipTo(ConverterState& state, std::uint64_t target) {
  if (target >= state.InputSize) FatalError(state.out, kBadObjectInfo);
  const auto position = state.files.Seek(*state.input, static_cast<std::int64_t>(target),
                                         platform::SeekOrigin::kStart);
  state.input_failed = !position || *position != target;
  CheckRead(state);
  state.input_position = target;
}

// Skips the content and checksum of a record whose length field has just been read.
void SkipRecordBody(ConverterState& state, std::uint16_t length) {
  SkipTo(state, state.input_position + length);
}

// Reads records of type 70h until another type turns up; gives that type.
std::uint8_t SkipToolRecords(ConverterState& state) {
  std::uint8_t RecordType = ReadCheckedByte(state);
  while (RecordType == kToolRecord) {
    SkipRecordBody(state, ReadCheckedWord(state));
    RecordType = ReadCheckedByte(state);
  }
  return RecordType;
}

// The module header must come first; its first content byte is read and not used. The walk goes on
// at the record after it.
void ReadModuleHeader(ConverterState& state, std::uint8_t RecordType) {
  if (RecordType != kModuleHeaderRecord) FatalError(state.out, kNotObjectFile);
  const std::uint16_t length = ReadCheckedWord(state);
  ReadCheckedByte(state);
  // The header test counts the length from the byte after the first content byte, so it asks for
  // two bytes beyond the header; a length of 0 would leave no room for the byte just read.
  if (length == 0 || state.input_position + length >= state.InputSize) {
    FatalError(state.out, kBadObjectInfo);
  }
  SkipTo(state, state.input_position + length - 1);
}

void ReadContentRecord(ConverterState& state, std::uint16_t RecordLength) {
  // A length field below 4 wraps to a count near 64 Ki, as the record format's arithmetic gives.
  const std::uint16_t DataCount = static_cast<std::uint16_t>(RecordLength - 4);
  ReadCheckedByte(state);  // segment id: every segment goes into the one image by its address
  state.CurrentAddress = ReadCheckedWord(state);
  std::size_t remaining = DataCount;
  while (remaining > 0) {
    const std::size_t PieceSize = std::min(remaining, kPieceSize);
    ReadInput(state, state.ReadBuffer.data(), PieceSize);
    CheckRead(state);
    for (std::size_t i = 0; i < PieceSize; ++i) PutDataByte(state, state.ReadBuffer[i]);
    remaining -= PieceSize;
  }
  // The checksum is read and not verified. A file that ends before it would fail at the next
  // type byte with this same message; checking here also keeps a failed read from leaving the
  // checksum to be taken for the next record's type.
  ReadCheckedByte(state);
}

void WalkRecords(ConverterState& state) {
  for (;;) {
    const std::uint8_t RecordType = ReadCheckedByte(state);
    if (RecordType == kModuleEndRecord) return;
    const std::uint16_t RecordLength = ReadCheckedWord(state);
    if (RecordType == kContentRecord) {
      ReadContentRecord(state, RecordLength);
    } else {
      SkipRecordBody(state, RecordLength);
    }
  }
}

void CloseInput(ConverterState& state) {
  state.files.Close(*state.input);  // its result does not matter: the input was only read
  state.input.reset();
}

}  // namespace

void CheckRead(const ConverterState& state) {
  if (state.input_failed) FatalError(state.out, kReadError);
}

void PutDataByte(ConverterState& state, std::uint8_t value) {
  if (state.CurrentAddress > 0xFFFF) FatalError(state.out, kImageTooLarge);
  StoreByte(state, static_cast<std::uint16_t>(state.CurrentAddress), value);
  ++state.CurrentAddress;
  ++state.BytesProcessed;
}

void ReadObjectFile(ConverterState& state) {
  state.BytesProcessed = 0;
  state.LastAddress = 0;
  ReadModuleHeader(state, SkipToolRecords(state));
  WalkRecords(state);
  CloseInput(state);
}

}  // namespace converter
