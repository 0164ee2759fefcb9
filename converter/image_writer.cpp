#include "converter/image_writer.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "converter/report.h"

namespace converter {

namespace {

// A write that takes fewer bytes than asked (a full disk) fails like an error return.
bool WriteBytes(platform::FileSystem& files, platform::FileHandle file, const std::uint8_t* bytes,
                std::size_t count) {
  const auto written = files.Write(file, bytes, count);
  return written && *written == count;
}

bool WriteImageBytes(ConverterState& state, platform::FileHandle file) {
  if (state.image.LastAddress > 0x7FFF) {
    return WriteBytes(state.files, file, state.image.LowHalf.get(), kHalfSize) &&
           WriteBytes(state.files, file, state.image.HighHalf.get(),
                      state.image.LastAddress - 0x7FFF);
  }
  return WriteBytes(state.files, file, state.image.LowHalf.get(), state.image.LastAddress + 1);
}

[[noreturn]] void DropTemporary(ConverterState& state, const std::string& temporary_name,
                                std::string_view message) {
  state.files.Remove(temporary_name);
  FatalError(state.out, message);
}

}  // namespace

void WriteImageFile(ConverterState& state) {
  const platform::CreateResult created = state.files.CreateTemporaryBeside(state.OutputName);
  if (!created.ok) FatalError(state.out, kCannotCreateOutput);
  if (!WriteImageBytes(state, created.handle)) {
    state.files.Close(created.handle);
    DropTemporary(state, created.temporary_name, kWriteError);
  }
  if (!state.files.Close(created.handle)) {
    DropTemporary(state, created.temporary_name, kCloseError);
  }
  if (!state.files.Rename(created.temporary_name, state.OutputName)) {
    DropTemporary(state, created.temporary_name, kWriteError);
  }
}

}  // namespace converter
