#include "converter/run.h"

#include <memory>

#include "converter/image_writer.h"
#include "converter/input_reader.h"
#include "converter/names.h"
#include "converter/object_image.h"
#include "converter/object_reader.h"
#include "converter/report.h"
#include "platform/interrupt.h"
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

// The reader of the input's format. Intel object files are the only format read so far; a reader
// of another format is chosen here, by the names or by the input.
std::unique_ptr<InputReader> ChooseReader(const ConverterState& state) {
  return MakeObjectReader(state.files, state.out, state.diagnostics);
}

void Convert(ConverterState& state, const std::vector<std::string>& raw_args) {
  WriteBanner(state.out);
  PrepareImage(state.image, state.allocate_half, state.out);
  const std::vector<std::string> args = NonEmpty(raw_args);
  if (args.empty() || args.size() > 2) ShowUsage(state.out);
  if (args[0] == "/?") ShowUsage(state.out);
  FormedNames names = FormNames(args);
  state.InputName = std::move(names.InputName);
  state.OutputName = std::move(names.OutputName);
  // Goes away with the run, closing the input if the run ends before the walk has closed it.
  const std::unique_ptr<InputReader> reader = ChooseReader(state);
  reader->Open(state.InputName);
  WriteNamesReport(state.out, state.InputName, reader->InputSize(), state.OutputName);
  reader->ReadInto(state.image);
  state.out.Write("\n");
  WriteImageFile(state);
  WriteSummary(state.out, state.image.BytesProcessed, state.image.LastAddress);
}

}  // namespace

int RunConverter(ConverterState& state, const std::vector<std::string>& args) {
  try {
    Convert(state, args);
    return 0;
  } catch (const platform::RunEnded& ended) {
    return ended.exit_status;
  } catch (const platform::Interrupted&) {
    return platform::kInterruptedExitStatus;
  }
}

int RunConverter(const std::vector<std::string>& args, platform::FileSystem& files,
                 platform::StdOutput& out, platform::StdOutput& diagnostics) {
  ConverterState state(files, out, diagnostics);
  return RunConverter(state, args);
}

}  // namespace converter
