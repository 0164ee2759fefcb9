#include "converter/run.h"

#include "converter/image_writer.h"
#include "converter/names.h"
#include "converter/object_image.h"
#include "converter/object_reader.h"
#include "converter/report.h"
#include "platform/run_end.h"

namespace converter {

namespace {

std::vector<std::string> NonEmpty(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const std::string& arg : args) {
    if (!arg.empty()) kept.push_back(arg);
  }
  return kept;
}

// Opened for reading only: a read-only object file is a valid input.
void OpenInput(ConverterState& state) {
  const platform::OpenResult opened =
      state.files.Open(state.InputName, platform::OpenAccess::kReadOnly);
  if (!opened.ok()) FatalError(state.out, kInputNotFound);
  state.input = opened.handle;
}

void MeasureInput(ConverterState& state) {
  platform::FileSystem& files = state.files;
  const auto noted = files.Seek(*state.input, 0, platform::SeekOrigin::kCurrent);
  if (!noted) FatalError(state.out, kInputSizeUnknown);
  const auto end = files.Seek(*state.input, 0, platform::SeekOrigin::kEnd);
  if (!end) FatalError(state.out, kInputSizeUnknown);
  const auto back =
      files.Seek(*state.input, static_cast<std::int64_t>(*noted), platform::SeekOrigin::kStart);
  if (!back || *back != *noted) FatalError(state.out, kInputSizeUnknown);
  state.InputSize = *end;
  state.input_position = *noted;
}

void Convert(ConverterState& state, const std::vector<std::string>& raw_args) {
  WriteBanner(state.out);
  PrepareImage(state);
  const std::vector<std::string> args = NonEmpty(raw_args);
  if (args.empty() || args.size() > 2) ShowUsage(state.out);
  if (args[0] == "/?") ShowUsage(state.out);
  FormedNames names = FormNames(args);
  state.InputName = std::move(names.InputName);
  state.OutputName = std::move(names.OutputName);
  OpenInput(state);
  MeasureInput(state);
  WriteNamesReport(state.out, state.InputName, state.InputSize, state.OutputName);
  ReadObjectFile(state);
  state.out.Write("\n");
  WriteImageFile(state);
  WriteSummary(state.out, state.BytesProcessed, state.LastAddress);
}

}  // namespace

int RunConverter(ConverterState& state, const std::vector<std::string>& args) {
  try {
    Convert(state, args);
    return 0;
  } catch (const platform::RunEnded& ended) {
    if (state.input) {
      state.files.Close(*state.input);
      state.input.reset();
    }
    return ended.exit_status;
  }
}

int RunConverter(const std::vector<std::string>& args, platform::FileSystem& files,
                 platform::StdOutput& out) {
  ConverterState state(files, out);
  return RunConverter(state, args);
}

}  // namespace converter
