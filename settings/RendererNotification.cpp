/*
 * Finds a running renderer's window and posts it the reload message. FindDesktopWindows walks the
 * top-level windows and, through VisitChild, their descendants, since the renderer may sit inside
 * a desktop window. Both callbacks fill one Search passed through lParam, and their return value
 * decides whether the walk goes on. A window counts as the renderer when its class and its
 * process's file name both match.
 */
#include "RendererNotification.h"

#include <cstring>

const char* const kRendererFileName = "Hollowmere 3D Screensaver.exe";

namespace {

struct Search {
  HWND progman = nullptr, shellView = nullptr, listView = nullptr, renderer = nullptr;
};

bool ClassIs(HWND hWnd, const char* name) {
  char cls[1024] = {0};
  return GetClassNameA(hWnd, cls, sizeof(cls)) > 0 && std::strcmp(cls, name) == 0;
}

BOOL CALLBACK VisitChild(HWND hWnd, LPARAM lParam) {
  Search* s = reinterpret_cast<Search*>(lParam);
  if (ClassIs(hWnd, "SysListView32")) {
    HWND parent = GetParent(hWnd);
    if (parent && ClassIs(parent, "SHELLDLL_DefView")) {
      s->listView = hWnd;
      s->shellView = parent;
      // FALSE ends the enumeration of children, so the walk goes on while the renderer is still
      // missing; the other branch does the same for the list view.
      return s->renderer == nullptr;
    }
  } else if (ClassIs(hWnd, "Direct3D Window") && IsRendererWindow(hWnd)) {
    s->renderer = hWnd;
    return s->listView == nullptr;
  }
  return TRUE;
}

BOOL CALLBACK VisitTopLevel(HWND hWnd, LPARAM lParam) {
  Search* s = reinterpret_cast<Search*>(lParam);
  if (ClassIs(hWnd, "Direct3D Window")) {
    // The class name alone is not enough, as other programs may use it too.
    if (IsRendererWindow(hWnd)) s->renderer = hWnd;
    return !s->shellView || !s->listView;
  }
  EnumChildWindows(hWnd, VisitChild, lParam);
  return !s->shellView || !s->listView || !s->renderer;
}

}  // namespace

bool IsRendererWindow(HWND hWnd) {
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(hWnd, &pid) || !pid) return false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || !snapshot) return false;
  PROCESSENTRY32 e;
  std::memset(&e, 0, sizeof(e));
  // Process32First fails unless dwSize is set beforehand.
  e.dwSize = sizeof(e);
  bool found = false;
  for (BOOL more = Process32First(snapshot, &e); more && !found; more = Process32Next(snapshot, &e))
    found = e.th32ProcessID == pid && std::strcmp(e.szExeFile, kRendererFileName) == 0;
  CloseHandle(snapshot);
  return found;
}

void FindDesktopWindows(HWND* pProgman, HWND* pShellView, HWND* pListView, HWND* pRenderer) {
  Search s;
  s.progman = FindWindowA("Progman", nullptr);
  EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&s));
  *pProgman = s.progman;
  *pShellView = s.shellView;
  *pListView = s.listView;
  *pRenderer = s.renderer;
}

void NotifyRendererReload() {
  HWND progman, shellView, listView, renderer;
  FindDesktopWindows(&progman, &shellView, &listView, &renderer);
  // Registering the same string gives the same number in both processes, so no constant has to be
  // shared.
  const UINT message = RegisterWindowMessageA("OrvindeReloadRegInfoMessage");
  // Posting does not wait, so a busy renderer cannot hold up the caller.
  PostMessageA(renderer ? renderer : HWND_BROADCAST, message, 0, 0);
}
