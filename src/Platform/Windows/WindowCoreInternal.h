// What the window system's files share besides WindowInternal.h: the state under Mu() and the
// helpers of the queues and windows (WinWindowCore.cpp). Private to the WinWindow*.cpp files.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Windows/WindowInternal.h"

namespace Platform {
namespace win {

struct State {
  std::mutex mu;
  std::map<DWORD, Queue*> queues;
  std::map<uintptr_t, std::shared_ptr<Wnd>> windows;
  std::vector<std::shared_ptr<Class>> classes;
  uint32_t nextSerial = 1;
  ATOM nextAtom = 0xC000;
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  std::vector<HWND> activationOrder;  // most recently active last
};

State& S();

bool IsAtom(LPCSTR name);
std::shared_ptr<Class> FindClassLocked(LPCSTR name);
HWND MakeHandle(uint32_t serial);
uint64_t RealNs();
uint64_t MonoMs();
// Screen position of w's client area.
void ScreenOriginLocked(const Wnd& w, int* ox, int* oy);
LRESULT CallProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Waits until something arrives in q or timeoutMs passes (-1: forever).
void WaitWake(Queue* q, int timeoutMs, int extraFd = -1);

struct Fetched {
  bool got = false;
  bool badWindow = false;
};
// One pass of message retrieval, in Windows' order. Sent messages are served first.
Fetched FetchOnce(Queue* q, LPMSG out, HWND filter, UINT mn, UINT mx, UINT remove, int* waitMs);
// A window's messages and timers leave every queue, and it leaves activation, focus and capture.
void PurgeWindowLocked(Wnd& w);
void SendWindowPosChanged(HWND h, UINT flags);
bool ActivatableLocked(const Wnd& w);

// s into buf of n characters with its terminator; the characters copied.
inline int CopyOut(const std::string& s, LPSTR buf, int n) {
  if (!buf || n <= 0) return 0;
  int len = std::min<int>(static_cast<int>(s.size()), n - 1);
  memcpy(buf, s.data(), static_cast<size_t>(len));
  buf[len] = '\0';
  return len;
}

}  // namespace win
}  // namespace Platform
