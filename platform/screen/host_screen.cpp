#include "platform/screen/host_screen.h"

#include <utility>

namespace platform {

HostScreen::HostScreen(bool terminal, Writer writer) : writer_(std::move(writer)) {
  if (terminal) {
    renderer_ = std::make_unique<TerminalRenderer>(writer_);
    model_.SetObserver(renderer_.get());
  }
}

HostScreen::~HostScreen() {
  try {
    Finish();
  } catch (...) {
    // Nothing more can be shown from a destructor.
  }
}

void HostScreen::Finish() {
  if (finished_) return;
  finished_ = true;
  model_.SetObserver(nullptr);
  if (renderer_ != nullptr) {
    renderer_->Finish();
  } else {
    writer_(model_.FinalText());
  }
}

}  // namespace platform
