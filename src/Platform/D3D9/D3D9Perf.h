// The debug markers of Direct3D 9 (D3DPERF_*), which frame debuggers show as named groups.
#pragma once

#include <string>
#include <vector>

#include "Windows/Windows.h"

typedef DWORD D3DCOLOR;  // as in D3D9.h

// Maps to: glPushDebugGroup with the name (the colour has no GL counterpart) when the current GL
// context has KHR_debug, else only the nesting is kept. Returns the zero-based level the event
// starts in; negative when the GL group stack is full.
int WINAPI D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName);
// Maps to: glPopDebugGroup for a group that D3DPERF_BeginEvent pushed. Returns the level the
// event ends in; negative when no event is open.
int WINAPI D3DPERF_EndEvent();

namespace Platform {
namespace D3D9Test {

// Starts (or stops) recording the events of this thread as "begin <name>" and "end <name>".
void RecordPerfEvents(bool on);
// The recorded lines since the last call.
std::vector<std::string> TakePerfEvents();

}  // namespace D3D9Test
}  // namespace Platform
