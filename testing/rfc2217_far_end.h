#pragma once

// The far end of a network port, as tests see it: pyserial's RFC 2217 port manager in front of a
// port of the tests' own (testing/rfc2217_port_server.py), optionally behind a relay that delays
// each direction (testing/delay_relay.py), both on 127.0.0.1 and run by Debian's /usr/bin/python3.
// The server's log says when each modem-line change, poll and data byte came there, and when each
// byte left its line. POSIX only.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_run.h"

namespace e2e {

// Debian's python3 with pyserial (the python3 first on PATH may be another one); empty when
// either is missing.
inline std::filesystem::path PythonWithPyserial() {
  const std::filesystem::path python = "/usr/bin/python3";
  if (::access(python.c_str(), X_OK) != 0) return {};
  const std::filesystem::path scratch = MakeTemporaryDirectory("kova-pyserial-");
  ProgramOptions options;
  options.directory = scratch;
  options.timeout = std::chrono::seconds(30);
  const ProgramRun check = RunProgram(python, {"-c", "import serial.rfc2217"}, options);
  std::filesystem::remove_all(scratch);
  return check.exit_status == 0 ? python : std::filesystem::path();
}

// A helper script of testing/ running until the object goes; port() is where it listens, 0 when
// it did not come up.
class PythonHelper {
 public:
  PythonHelper(const std::filesystem::path& python, const std::string& script,
               std::vector<std::string> args, const std::filesystem::path& directory,
               const std::string& name) {
    const std::filesystem::path port_file = directory / (name + ".port");
    args.insert(args.begin(),
                {std::string(KOVA_TESTING_DIR) + "/" + script, "--port-file", port_file.string()});
    ProgramOptions options;
    options.directory = directory;
    options.timeout = std::chrono::seconds(600);
    process_.emplace(StartProgram(python, args, options));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(port_file);
      if (in >> port_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  int port() const { return port_; }
  // Waits for the end (the server ends after its one connection).
  ProgramRun Wait() { return process_->Wait(); }

 private:
  int port_ = 0;
  std::optional<RunningProgram> process_;
};

// What the port server logged, times in nanoseconds of the host's monotonic clock.
struct FarEndLog {
  struct Change {
    std::int64_t at;
    bool on;
  };
  struct Byte {
    std::int64_t arrived;
    std::int64_t left;
    std::uint8_t value;
  };
  std::vector<Change> dtr, rts;
  std::vector<std::int64_t> polls;
  std::vector<Byte> bytes;
  std::optional<std::int64_t> suspended, resumed;
  std::string end;  // "clean" or "reset"; empty when the log is missing

  std::vector<std::uint8_t> Values() const {
    std::vector<std::uint8_t> values;
    for (const Byte& byte : bytes) values.push_back(byte.value);
    return values;
  }
  std::vector<bool> DtrLevels() const {
    std::vector<bool> levels;
    for (const Change& change : dtr) levels.push_back(change.on);
    return levels;
  }
};

inline FarEndLog ReadFarEndLog(const std::filesystem::path& path) {
  FarEndLog log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string event;
    std::int64_t at = 0;
    fields >> event >> at;
    if (event == "dtr" || event == "rts") {
      int on = 0;
      fields >> on;
      (event == "dtr" ? log.dtr : log.rts).push_back({at, on != 0});
    } else if (event == "poll") {
      log.polls.push_back(at);
    } else if (event == "byte") {
      std::int64_t left = 0;
      unsigned value = 0;
      fields >> left >> value;
      log.bytes.push_back({at, left, std::uint8_t(value)});
    } else if (event == "suspend") {
      log.suspended = at;
    } else if (event == "resume") {
      log.resumed = at;
    } else if (event == "end") {
      fields >> log.end;
    }
  }
  return log;
}

// The waits of a run from its KOVA_TRACE file: how many bytes had gone to the transmitter of the
// port at `base` before each, and its length.
struct TracedWait {
  std::size_t bytes_before;
  std::uint32_t microseconds;
};
inline std::vector<TracedWait> TracedWaits(const std::string& trace, unsigned base = 0x3F8) {
  std::vector<TracedWait> waits;
  std::size_t bytes = 0;
  bool divisor_latch = false;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned address = 0, value = 0;
    if (std::sscanf(line.c_str(), "out %x %x", &address, &value) == 2) {
      if (address == base + 3) divisor_latch = (value & 0x80) != 0;
      if (address == base && !divisor_latch) ++bytes;
    } else if (std::sscanf(line.c_str(), "wait %u", &value) == 1) {
      waits.push_back({bytes, value});
    }
  }
  return waits;
}

}  // namespace e2e
