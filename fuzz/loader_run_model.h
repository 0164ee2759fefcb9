#pragma once

// A model of the loader's run sequence, written from its steps alone, for the whole-run check:
// which way a run must end for a settings file, a command tail and the files on the disk.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/command_tail_model.h"
#include "fuzz/loader_run_input.h"
#include "loader/error_exit.h"
#include "loader/run_settings.h"
#include "platform/sim/sim_files.h"

namespace loader {

using Bytes = std::vector<std::uint8_t>;
// Every file of a disk with its bytes, held apart from the disk's own storage.
using DiskContents = std::map<std::string, Bytes>;

// How the run must end, as the run sequence gives it.
struct RunVerdict {
  enum class End {
    kSettingsLength,
    kImageMissing,
    kImageEmpty,
    kErrorExit,
    kHelp,
    kCommand,
    kUpload,
  };
  End end = End::kUpload;
  ErrorCode error = ErrorCode::kIllegalParameter;  // kErrorExit
  bool image_missing_below_box = false;            // kErrorExit
  RunSettings settings;                            // the run's, after the merge
  bool all_fill = false;
  std::uint32_t file_length = 0;
  int com = 0;  // 1 to 4 for a valid port
};

// The settings after the parse and the merge: a field that the command line leaves empty comes
// from the record; the name always with its length.
struct Plan {
  std::optional<RunVerdict::End> settings_failure;
  TailVerdict parse;
  RunSettings merged;
};

// The run's settings from the settings file, the command tail and the merge.
Plan PlanRun(const LoaderRunInput& input);

// How the run ends with the files of `disk` (as they were before the run).
RunVerdict ModelRun(const LoaderRunInput& input, const Plan& plan, const DiskContents& disk);

// The settings record as the loader writes it, field by field at its documented offsets.
Bytes RecordBytes(const RunSettings& settings);

// The name that the loader opens: FileName up to its first NUL.
std::string NameText(const RunSettings& settings);

// The line of the status fields in a box, up to and including the border after the file cell, in
// UTF-8: "│ File: ", then the first min(NameLength, 35) bytes of the name, each as its code page
// 437 glyph (a control byte too: a name never moves the cursor), spaces up to column 42, "│".
std::string FileCellLine(const RunSettings& settings);

// The emulator memory after an upload, and the count of blocks it stores.
Bytes ExpectedMemory(const RunVerdict& verdict, const Bytes& image_file, std::uint32_t& blocks);

// The files of `disk` as they are now.
DiskContents Contents(const platform::SimFileSystem& disk);
std::optional<Bytes> FileOf(const DiskContents& contents, const std::string& name);

}  // namespace loader
