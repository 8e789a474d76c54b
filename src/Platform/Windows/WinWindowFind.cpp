// Finding and enumerating windows.
#include <algorithm>
#include <strings.h>

#include "Windows/WindowCoreInternal.h"

using namespace Platform::win;

// ---- finding windows ----

static bool NameMatches(LPCSTR want, const std::string& have, bool isClass, ATOM atom) {
  // A null pattern matches anything, which is how EnumChildWindows steps through children with
  // both names null.
  if (!want) return true;
  // An atom is a small number stored in the pointer itself, so it must be compared before
  // strcasecmp would read it as an address.
  if (isClass && IsAtom(want)) return atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(want));
  // Class names match without regard to case, titles only exactly.
  return isClass ? strcasecmp(want, have.c_str()) == 0 : have == want;
}

HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
  if (!hWndParent) EnsureDesktopShell(lpszClass);
  struct Cand {
    HWND h;
    std::string cls, title;
    ATOM atom;
  };
  std::vector<Cand> cands;
  bool messageOnly = hWndParent == HWND_MESSAGE;
  bool topLevel = !hWndParent || hWndParent == GetDesktopWindow();
  {
    // Names are copied into cands under the lock, so the remote listing and the matching below run
    // without it.
    std::lock_guard<std::mutex> lk(Mu());
    std::vector<std::shared_ptr<Wnd>> v;
    for (auto& kv : S().windows) {
      Wnd& w = *kv.second;
      if (w.destroyed) continue;
      bool take = messageOnly ? w.messageOnly
                              : topLevel ? (!(w.style & WS_CHILD) && !w.messageOnly) : (w.parent == hWndParent);
      if (take) v.push_back(kv.second);
    }
    // The window with the highest created value comes first, so of several matches the newest
    // local one wins.
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->created > b->created; });
    for (auto& w : v) cands.push_back({w->h, w->cls->name, w->title, w->cls->atom});
  }
  // Remote windows are listed with atom 0, so a search by atom could not match them and skips the
  // listing.
  if (topLevel && !(lpszClass && IsAtom(lpszClass))) {
    std::vector<RemoteWnd> remote = IpcListRemote();
    for (auto& r : remote)
      if (!r.parent) cands.push_back({r.h, r.cls, r.title, 0});
  }
  // With a start window given, entries up to and including it are skipped. If it is no longer in
  // the list, nothing matches and the result is null.
  bool after = hWndChildAfter == nullptr;
  for (auto& c : cands) {
    if (!after) {
      if (c.h == hWndChildAfter) after = true;
      continue;
    }
    if (NameMatches(lpszClass, c.cls, true, c.atom) && NameMatches(lpszWindow, c.title, false, 0)) return c.h;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  return FindWindowExA(nullptr, nullptr, lpClassName, lpWindowName);
}

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return FALSE;
  std::vector<HWND> all = LocalTopLevel();
  for (auto& r : IpcListRemote())
    if (!r.parent) all.push_back(r.h);
  // The handles were gathered beforehand, so windows the callback creates do not join this walk.
  for (HWND h : all)
    if (!lpEnumFunc(h, lParam)) break;
  return TRUE;
}

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc || !hWndParent) return FALSE;
  // Each child, then its own children, as Windows walks them; a FALSE answer ends the walk.
  std::vector<HWND> stack{hWndParent};
  std::vector<HWND> order;
  while (!stack.empty()) {
    HWND parent = stack.back();
    stack.pop_back();
    std::vector<HWND> children;
    for (HWND c = FindWindowExA(parent, nullptr, nullptr, nullptr); c; c = FindWindowExA(parent, c, nullptr, nullptr))
      children.push_back(c);
    // Pushed in reverse so that the first child is popped first. For children A and B, where A has
    // a child A1, the order is A, A1, B.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    if (parent != hWndParent) order.push_back(parent);
  }
  for (HWND h : order)
    if (!lpEnumFunc(h, lParam)) break;
  return TRUE;
}
