#pragma once

#include <memory>

#include "platform/console.h"
#include "platform/screen/screen_model.h"
#include "platform/screen/terminal_renderer.h"

namespace platform {

// The loader's screen on the host: a ScreenModel shown on the standard output. On a terminal the
// model is mirrored as it changes; redirected to a file or pipe, nothing is written until Finish,
// which writes the final text of the screen without any escape sequence.
class HostScreen {
 public:
  using Writer = TerminalRenderer::Writer;

  // Picks the terminal or the redirected form for the standard output.
  static std::unique_ptr<HostScreen> ForStandardOutput();

  // `writer` takes what goes to the standard output.
  HostScreen(bool terminal, Writer writer);
  ~HostScreen();
  HostScreen(const HostScreen&) = delete;
  HostScreen& operator=(const HostScreen&) = delete;

  Console& console() { return model_; }
  ScreenModel& model() { return model_; }
  bool terminal() const { return renderer_ != nullptr; }

  // Call on every way out of the program: the normal end, an error, an interrupt. A terminal gets
  // its cursor shown again below the output; a redirected output gets the final text. Only the
  // first call does anything, and later console output is no longer shown.
  void Finish();

 private:
  ScreenModel model_;
  Writer writer_;
  std::unique_ptr<TerminalRenderer> renderer_;
  bool finished_ = false;
};

}  // namespace platform
