// Where a frame's passes end. The renderer names each pass as it finishes issuing it; the
// product never listens, a frame benchmark does (it finishes the device's work there and times
// what each pass asked of the rasteriser).
#pragma once

#include <functional>

using PassListener = std::function<void(const char* pass)>;

// The listener of every later mark; an empty one stops listening.
void SetPassListener(PassListener listener);
// Tells the listener, when there is one, that the named pass has been issued.
void MarkPassEnd(const char* pass);
