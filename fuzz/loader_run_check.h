#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace loader {

// Runs the loader in-process on the simulated machine for one input (see LoaderRunInput): an
// in-memory disk with the settings file and the image file, the screen model, and the four COM
// ports, each with the built-in emulator's receiver behind a simulated UART. The outcome is checked
// against a model of the run sequence: the exit status, the message or normal end on the screen,
// what each emulator took (an upload leaves the image in its memory with no error counted),
// "kova.set" unchanged or the run's settings as an 86-byte record, no other file changed or left
// behind, no file left open, and no name opened but "kova.set" and the run's image name, at most
// 80 bytes long. Gives what was broken, or an empty string.
std::string CheckLoaderRun(std::span<const std::uint8_t> data);

}  // namespace loader
