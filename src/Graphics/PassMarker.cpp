/*
 * Keeps one process-wide callback, created on first use, and passes it each finished pass's name.
 */
#include "Graphics/PassMarker.h"

#include <utility>

namespace {
PassListener& Listener() {
  static PassListener listener;
  return listener;
}
}  // namespace

void SetPassListener(PassListener listener) { Listener() = std::move(listener); }

void MarkPassEnd(const char* pass) {
  const PassListener& listener = Listener();
  if (listener) listener(pass);
}
