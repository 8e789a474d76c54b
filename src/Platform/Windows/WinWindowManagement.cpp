// Windows: creation and destruction, visibility, position and size, text, attributes, painting.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "Windows/WindowCoreInternal.h"

using namespace Platform::win;

// ---- windows ----

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  EnsureSystemClasses();
  Queue* q = MyQueue();
  auto w = std::make_shared<Wnd>();
  bool foreign = false;
  // A child may be placed inside an X11 window that is not ours. Its handle is then an X window
  // id, unknown to FindLocked but known to X11ForeignSize. Mu is released before X11 is asked, and
  // the answer is needed by the parent check below.
  if ((dwStyle & WS_CHILD) && hWndParent && hWndParent != HWND_MESSAGE) {
    bool ours;
    {
      std::lock_guard<std::mutex> lk(Mu());
      ours = FindLocked(hWndParent) != nullptr;
    }
    int cx, cy;
    foreign = !ours && X11ForeignSize(reinterpret_cast<uintptr_t>(hWndParent), &cx, &cy);
  }
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto c = FindClassLocked(lpClassName);
    if (!c) {
      SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
      return nullptr;
    }
    bool messageOnly = hWndParent == HWND_MESSAGE;
    if (!messageOnly && hWndParent && !foreign && !FindLocked(hWndParent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    w->foreignParent = foreign;
    if ((dwStyle & WS_CHILD) && !hWndParent) {
      SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
      return nullptr;
    }
    // The serial fills the 24 bits below the pid in a handle, as IpcIsLocal reads it; a larger one
    // would spill into the pid.
    if (S().nextSerial >= 0xFFFFFF) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    w->h = MakeHandle(S().nextSerial++);
    w->tid = q->tid;
    w->q = q;
    w->cls = c;
    // The window keeps its own copy of the procedure, so SetWindowLongPtrA with GWLP_WNDPROC
    // changes this window and not its class.
    w->proc = c->wc.lpfnWndProc;
    w->title = lpWindowName ? lpWindowName : "";
    // Overlapped windows always get a caption.
    if (!(dwStyle & (WS_CHILD | WS_POPUP))) dwStyle |= WS_CAPTION | WS_CLIPSIBLINGS;
    // WS_VISIBLE is held back here. The ShowWindow call at the end sets the bit together with the
    // visible flag and sends the messages that go with it, while cs.style still tells the handlers
    // what was asked for.
    w->style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = dwExStyle;
    w->inst = hInstance;
    w->messageOnly = messageOnly;
    w->parent = messageOnly ? nullptr : hWndParent;
    // A child passes its control id in the menu parameter; other windows get id 0.
    w->id = (dwStyle & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
    // Zeroed bytes for the program's own use, reached through the GetWindowLong and SetWindowLong
    // functions with an index of 0 or more.
    w->extra.assign(static_cast<size_t>(std::max(0, c->wc.cbWndExtra)), 0);
    bool overlapped = !(dwStyle & (WS_CHILD | WS_POPUP));
    // CW_USEDEFAULT in X settles Y as well, whatever Y holds, and nWidth does the same for
    // nHeight. Popups and children get 0. An overlapped window on a 1920 x 1080 screen becomes
    // 1440 x 810.
    if (X == CW_USEDEFAULT) {
      X = overlapped ? 26 : 0;
      Y = overlapped ? 26 : 0;
    }
    if (nWidth == CW_USEDEFAULT) {
      nWidth = overlapped ? GetSystemMetrics(SM_CXSCREEN) * 3 / 4 : 0;
      nHeight = overlapped ? GetSystemMetrics(SM_CYSCREEN) * 3 / 4 : 0;
    }
    w->x = X;
    w->y = Y;
    w->cx = std::max(0, nWidth);
    w->cy = std::max(0, nHeight);
    w->created = RealNs();
    // Entered before the first message goes out, so that the handlers can already use the handle.
    // The failure paths below depend on it too, because DestroyWindow looks the window up.
    S().windows[reinterpret_cast<uintptr_t>(w->h)] = w;
  }
  HWND h = w->h;
  CREATESTRUCTA cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.x = X;
  cs.y = Y;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;
  if (!w->messageOnly) X11Create(*w);
  // cs lives on this stack frame, so a handler may use the pointer only during the message. Zero
  // from WM_NCCREATE or -1 from WM_CREATE cancels the creation.
  if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(h);
    // Set after DestroyWindow, whose handlers may leave another error behind.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;  // destroyed by its own WM_CREATE
  RECT rc;
  GetClientRect(h, &rc);
  // The program learns its first size and position from these two messages. They come after
  // WM_CREATE, so whatever that handler set up is ready.
  SendMessageA(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right, rc.bottom));
  SendMessageA(h, WM_MOVE, 0, MAKELPARAM(X, Y));
  {
    std::lock_guard<std::mutex> lk(Mu());
    Republish(*w);
  }
  // WS_MAXIMIZE shows the window even without WS_VISIBLE, while WS_MINIMIZE counts only together
  // with it.
  if (dwStyle & WS_MAXIMIZE) ShowWindow(h, SW_SHOWMAXIMIZED);
  else if (dwStyle & WS_VISIBLE) ShowWindow(h, (dwStyle & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
  // The messages sent while showing may have destroyed the window, so the handle is checked once
  // more.
  return IsWindow(h) ? h : nullptr;
}

BOOL DestroyWindow(HWND hWnd) {
  std::shared_ptr<Wnd> w;
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A window can be destroyed only by the thread that created it, so its procedure gets the
    // final messages on its own thread.
    if (w->tid != CurrentTid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A handler that calls DestroyWindow again during WM_DESTROY ends here, so the messages go out
    // once.
    if (w->destroying) return TRUE;
    w->destroying = true;
    // The handles are collected under the lock and destroyed after it is released: DestroyWindow
    // takes Mu itself, and a std::mutex must not be locked twice by one thread.
    for (auto& kv : S().windows)
      if (kv.second->parent == hWnd && !kv.second->destroyed) children.push_back(kv.second->h);
  }
  ClearActiveIf(hWnd, false);
  if (w->visible) {
    {
      std::lock_guard<std::mutex> lk(Mu());
      w->visible = false;
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    X11Show(*w, false, false);
  }
  // The order a program relies on: the parent gets WM_DESTROY while its children still exist, then
  // the children go, and WM_NCDESTROY is the parent's last message.
  CallProc(hWnd, WM_DESTROY, 0, 0);
  // Children (and owned windows) follow their parent.
  for (HWND c : children) DestroyWindow(c);
  CallProc(hWnd, WM_NCDESTROY, 0, 0);
  unsigned long xwin = 0;
  {
    std::lock_guard<std::mutex> lk(Mu());
    // Marked and taken out of the map under one lock. Code that still holds the shared_ptr, such
    // as a SetWindowPos further up the stack, finds valid memory and can test destroyed.
    w->destroyed = true;
    PurgeWindowLocked(*w);
    if (S().active == hWnd) S().active = nullptr;
    // Taken and cleared under the lock, so the X window is handed to X11Destroy once, after Mu is
    // free.
    xwin = w->xwin;
    w->xwin = 0;
    S().windows.erase(reinterpret_cast<uintptr_t>(hWnd));
  }
  IpcUnpublish(hWnd);
  if (xwin) X11Destroy(xwin);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  if (!hWnd) return FALSE;
  {
    std::lock_guard<std::mutex> lk(Mu());
    if (FindLocked(hWnd)) return TRUE;
  }
  // A handle with our own pid that is not in the map is gone, so the directory need not be read.
  if (IpcIsLocal(hWnd)) return FALSE;
  RemoteWnd r;
  return IpcFindRemote(hWnd, &r) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (w) {
      // Visible only when every parent is visible too.
      while (w) {
        if (!w->visible) return FALSE;
        // A top-level window ends the walk even if it has an owner, so a hidden owner does not
        // make its popup count as hidden.
        if (!(w->style & WS_CHILD) || !w->parent) return TRUE;
        w = FindLocked(w->parent);
      }
      return FALSE;
    }
  }
  RemoteWnd r;
  // For another process the answer is the flag in its published entry.
  return IpcFindRemote(hWnd, &r) && r.visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL IsZoomed(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  // The walk follows WS_CHILD links alone, so an owned popup is no child of its owner, and a
  // window is not its own child.
  while (w && (w->style & WS_CHILD) && w->parent) {
    if (w->parent == hWndParent) return TRUE;
    w = FindLocked(w->parent);
  }
  return FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  std::shared_ptr<Wnd> w;
  bool wasVisible;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Read before anything changes: the return value tells whether the window was visible earlier,
    // not whether the call succeeded.
    wasVisible = w->visible;
  }
  if (nCmdShow == SW_HIDE) {
    // Hiding a hidden window sends no messages.
    if (!wasVisible) return FALSE;
    SendMessageA(hWnd, WM_SHOWWINDOW, FALSE, 0);
    {
      std::lock_guard<std::mutex> lk(Mu());
      w->visible = false;
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      Republish(*w);
    }
    ClearActiveIf(hWnd, false);
    X11Show(*w, false, false);
    SendWindowPosChanged(hWnd, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return TRUE;
  }
  bool minimize = nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_SHOWMINNOACTIVE;
  bool maximize = nCmdShow == SW_SHOWMAXIMIZED;
  // SW_SHOW is in none of the three groups, so it shows the window but keeps its minimized or
  // maximized state.
  bool restore = nCmdShow == SW_RESTORE || nCmdShow == SW_SHOWNORMAL || nCmdShow == SW_SHOWDEFAULT;
  bool activate = !(nCmdShow == SW_SHOWNA || nCmdShow == SW_SHOWNOACTIVATE || nCmdShow == SW_SHOWMINNOACTIVE ||
                    nCmdShow == SW_MINIMIZE);
  if (!wasVisible) SendMessageA(hWnd, WM_SHOWWINDOW, TRUE, 0);
  bool sizeChanged = false;
  WPARAM sizeKind = SIZE_RESTORED;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w->visible = true;
    w->style |= WS_VISIBLE;
    if (!wasVisible) Republish(*w);
    if (minimize && !(w->style & WS_MINIMIZE)) {
      w->style = (w->style | WS_MINIMIZE);
      sizeChanged = true;
      sizeKind = SIZE_MINIMIZED;
    } else if (maximize && !(w->style & WS_MAXIMIZE)) {
      // Saved before the work area overwrites the position, and only when the window was not yet
      // maximized. A window at 100,50 of 800 x 600 is kept as {100, 50, 900, 650}, and restoring
      // gives 900 - 100 = 800 wide and 650 - 50 = 600 high.
      w->normal = RECT{w->x, w->y, w->x + w->cx, w->y + w->cy};
      w->style = (w->style | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
      sizeChanged = true;
      sizeKind = SIZE_MAXIMIZED;
    } else if (restore && (w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
      if (w->style & WS_MAXIMIZE) {
        w->x = w->normal.left;
        w->y = w->normal.top;
        w->cx = w->normal.right - w->normal.left;
        w->cy = w->normal.bottom - w->normal.top;
      }
      w->style &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE);
      sizeChanged = true;
    }
  }
  if (sizeKind == SIZE_MAXIMIZED && sizeChanged) {
    // The monitor is looked up without Mu, which is taken again just to store the result. If the
    // lookup fails the old rectangle stays.
    HMONITOR mon = MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoA(mon, &mi)) {
      std::lock_guard<std::mutex> lk(Mu());
      w->x = mi.rcWork.left;
      w->y = mi.rcWork.top;
      w->cx = mi.rcWork.right - mi.rcWork.left;
      w->cy = mi.rcWork.bottom - mi.rcWork.top;
    }
    X11Configure(*w);
  }
  X11Show(*w, true, activate);
  if (sizeChanged) {
    RECT rc;
    GetClientRect(hWnd, &rc);
    // Sent after the new rectangle is in place, so the handler sees the final client size; a
    // minimized window reports 0 x 0.
    SendMessageA(hWnd, WM_SIZE, sizeKind, sizeKind == SIZE_MINIMIZED ? 0 : MAKELPARAM(rc.right, rc.bottom));
  }
  if (minimize) {
    ClearActiveIf(hWnd, false);
  } else if (activate && !X11Active()) {
    bool ok;
    {
      std::lock_guard<std::mutex> lk(Mu());
      ok = ActivatableLocked(*w);
    }
    if (ok) SetActive(hWnd, false);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hWnd) {
  bool paint;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The flags are read under the lock but the message goes out after it: the handler's
    // BeginPaint takes Mu too and would deadlock.
    paint = w->needsPaint && w->visible;
  }
  if (paint) SendMessageA(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Minimizes the window, as the Windows function of this name does; DestroyWindow is what ends one.
BOOL CloseWindow(HWND hWnd) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ShowWindow(hWnd, SW_MINIMIZE);
  return TRUE;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  WINDOWPOS wp{};
  std::shared_ptr<Wnd> w;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  wp.hwnd = hWnd;
  wp.hwndInsertAfter = hWndInsertAfter;
  wp.x = X;
  wp.y = Y;
  wp.cx = cx;
  wp.cy = cy;
  wp.flags = uFlags;
  // The handler may change the position, size or flags in wp. From here on wp and f count, not the
  // parameters of the call.
  if (!(uFlags & SWP_NOSENDCHANGING)) SendMessageA(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  UINT f = wp.flags;
  bool moved = false, sized = false;
  {
    std::lock_guard<std::mutex> lk(Mu());
    // The handler may also have destroyed the window; the shared_ptr keeps the memory valid for
    // this test.
    if (w->destroyed) return FALSE;
    if (!(f & SWP_NOMOVE) && (w->x != wp.x || w->y != wp.y)) {
      w->x = wp.x;
      w->y = wp.y;
      moved = true;
    }
    if (!(f & SWP_NOSIZE) && (w->cx != wp.cx || w->cy != wp.cy)) {
      w->cx = std::max(0, wp.cx);
      w->cy = std::max(0, wp.cy);
      sized = true;
    }
    // Of the stacking order, only the topmost state is recorded in the window itself.
    if (!(f & SWP_NOZORDER)) {
      if (wp.hwndInsertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      else if (wp.hwndInsertAfter == HWND_NOTOPMOST) w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
  }
  // The flags now say what really changed. A call with the old position and a new size reaches
  // WM_WINDOWPOSCHANGED with SWP_NOMOVE set, so a handler does not take it for a move.
  if (!moved) f |= SWP_NOMOVE;
  if (!sized) f |= SWP_NOSIZE;
  wp.flags = f;
  if (moved || sized || !(f & SWP_NOZORDER)) X11Configure(*w);
  // Goes through ShowWindow so that the visible flag, the style bit and WM_SHOWWINDOW stay in
  // step.
  if (f & SWP_SHOWWINDOW) ShowWindow(hWnd, (f & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (f & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
  SendMessageA(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  if (!(f & SWP_NOACTIVATE) && !(f & SWP_HIDEWINDOW) && !X11Active()) {
    bool ok;
    {
      std::lock_guard<std::mutex> lk(Mu());
      ok = ActivatableLocked(*w);
    }
    if (ok) SetActive(hWnd, false);
  }
  return TRUE;
}

// Leaves the stacking order and the active window alone; a false bRepaint becomes SWP_NOREDRAW.
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  // A unique_lock, because Mu has to be released before X11 is asked about a handle that is not
  // ours.
  std::unique_lock<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  if (!w && lpRect && hWnd) {
    lk.unlock();
    if (X11ForeignRect(reinterpret_cast<uintptr_t>(hWnd), lpRect)) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!w || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  int ox = 0, oy = 0;
  // A child's position is relative to its parent's client area. With the parent's origin at
  // 200,100, a child at 10,20 of 50 x 30 gives {210, 120, 260, 150}. A top-level window already
  // holds screen coordinates.
  if ((w->style & WS_CHILD) && w->parent) {
    auto p = FindLocked(w->parent);
    if (p) ScreenOriginLocked(*p, &ox, &oy);
  }
  *lpRect = RECT{ox + w->x, oy + w->y, ox + w->x + w->cx, oy + w->y + w->cy};
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  std::unique_lock<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  if (!w && lpRect && hWnd) {
    lk.unlock();
    int cx, cy;
    if (X11ForeignSize(reinterpret_cast<uintptr_t>(hWnd), &cx, &cy)) {
      *lpRect = RECT{0, 0, cx, cy};
      return TRUE;
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!w || !lpRect) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The stored size includes the frame, so the insets are taken off and a window smaller than its
  // frame gives 0. The result starts at 0,0, which makes right and bottom the width and height.
  RECT in;
  FrameInsets(w->style, w->exStyle, &in);
  *lpRect = RECT{0, 0, std::max<LONG>(0, w->cx - in.left - in.right), std::max<LONG>(0, w->cy - in.top - in.bottom)};
  return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  if (!w || !lpPoint) return FALSE;
  int ox, oy;
  // The origin is that of the client area, in screen coordinates; ScreenToClient subtracts the
  // same one, so the two calls undo each other.
  ScreenOriginLocked(*w, &ox, &oy);
  lpPoint->x += ox;
  lpPoint->y += oy;
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  if (!w || !lpPoint) return FALSE;
  int ox, oy;
  ScreenOriginLocked(*w, &ox, &oy);
  lpPoint->x -= ox;
  lpPoint->y -= oy;
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle) {
  if (!lpRect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT in;
  // The same insets GetClientRect takes off. With insets of 4 at the sides, a client width of 640
  // becomes -4 to 644, a window 648 wide, and GetClientRect gives 640 again.
  FrameInsets(dwStyle, dwExStyle, &in);
  lpRect->left -= in.left;
  // A menu bar counts as 20 pixels, above the client area.
  lpRect->top -= in.top + (bMenu ? 20 : 0);
  lpRect->right += in.right;
  lpRect->bottom += in.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
  return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Sent as a message so that the window procedure can act on the text. IsWindow also accepts
  // windows of other processes, whose text IpcSend can carry across. Null becomes an empty string.
  return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  // Emptied first, so a failed call leaves a valid empty string in the buffer.
  if (lpString && nMaxCount > 0) lpString[0] = '\0';
  std::string title;
  bool local = false;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (w) {
      title = w->title;
      local = true;
    }
  }
  if (!local) {
    // The title comes from the published entry, not from a WM_GETTEXT, so a program that hangs
    // cannot hold up the caller.
    RemoteWnd r;
    if (!IpcFindRemote(hWnd, &r)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    title = r.title;
  }
  return CopyOut(title, lpString, nMaxCount);
}

int GetWindowTextLengthA(HWND hWnd) {
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (w) return static_cast<int>(w->title.size());
  }
  RemoteWnd r;
  return IpcFindRemote(hWnd, &r) ? static_cast<int>(r.title.size()) : 0;
}

LONG_PTR GetWindowLongPtrA(HWND hWnd, int nIndex) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (nIndex) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->inst);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID: return w->id;
    // Widened through LONG, so a style with the top bit set comes back as a negative number.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  // The whole value must fit: with 16 extra bytes and an 8-byte LONG_PTR, index 8 is the last
  // valid one. memcpy is used because the index need not be aligned.
  if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
    LONG_PTR v;
    memcpy(&v, w->extra.data() + nIndex, sizeof v);
    return v;
  }
  SetLastError(1413);  // ERROR_INVALID_INDEX
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR v) {
  std::shared_ptr<Wnd> w;
  LONG_PTR old = 0;
  bool styleChanged = false;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w = FindLocked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // The old value may itself be 0, so a caller tells success from failure by the last error; it
    // is cleared here and set again only on a bad index.
    SetLastError(0);
    switch (nIndex) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(v);
        return old;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->inst);
        w->inst = reinterpret_cast<HINSTANCE>(v);
        return old;
      case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(w->parent);
        w->parent = reinterpret_cast<HWND>(v);
        return old;
      case GWLP_ID:
        old = w->id;
        w->id = v;
        return old;
      case GWL_STYLE:
        old = static_cast<LONG>(w->style);
        // Visibility changes only through ShowWindow.
        w->style = (static_cast<DWORD>(v) & ~static_cast<DWORD>(WS_VISIBLE)) | (w->style & WS_VISIBLE);
        // X11Configure is called after the lock is released, which is why this case breaks out
        // instead of returning.
        styleChanged = true;
        break;
      case GWL_EXSTYLE:
        old = static_cast<LONG>(w->exStyle);
        w->exStyle = static_cast<DWORD>(v);
        break;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = v;
        return old;
      default:
        if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
          memcpy(&old, w->extra.data() + nIndex, sizeof old);
          memcpy(w->extra.data() + nIndex, &v, sizeof v);
          return old;
        }
        SetLastError(1413);
        return 0;
    }
  }
  if (styleChanged) X11Configure(*w);
  return old;
}

LONG GetWindowLongA(HWND hWnd, int nIndex) {
  // Extra bytes are read here with the width of LONG: going through GetWindowLongPtrA would demand
  // room for a LONG_PTR and fail for the last LONG in the block.
  if (nIndex >= 0) {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (!w || static_cast<size_t>(nIndex) + sizeof(LONG) > w->extra.size()) {
      SetLastError(w ? 1413 : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    LONG v;
    memcpy(&v, w->extra.data() + nIndex, sizeof v);
    return v;
  }
  return static_cast<LONG>(GetWindowLongPtrA(hWnd, nIndex));
}

LONG SetWindowLongA(HWND hWnd, int nIndex, LONG v) {
  if (nIndex >= 0) {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (!w || static_cast<size_t>(nIndex) + sizeof(LONG) > w->extra.size()) {
      SetLastError(w ? 1413 : ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    LONG old;
    memcpy(&old, w->extra.data() + nIndex, sizeof old);
    memcpy(w->extra.data() + nIndex, &v, sizeof v);
    return old;
  }
  // Styles and the id are widened without sign: an id of -1 is stored as 0xFFFFFFFF. Other fields
  // keep the sign.
  if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE || nIndex == GWLP_ID)
    return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, static_cast<LONG_PTR>(static_cast<DWORD>(v))));
  return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, v));
}

HWND GetParent(HWND hWnd) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  // For a popup this is its owner, as both are kept in the same field. An unknown window gives
  // null without setting an error.
  return w ? w->parent : nullptr;
}

HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWndChild);
  // A null new parent is allowed and makes the window parentless; a given one must be a window of
  // this process.
  if (!w || (hWndNewParent && !FindLocked(hWndNewParent))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = w->parent;
  w->parent = hWndNewParent;
  // The old parent of a top-level window is the desktop.
  return old ? old : GetDesktopWindow();
}

// A fixed value that cannot clash with a window of ours: shifted right by 24 bits it gives pid 0.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010)); }

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (w) {
      if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
      return w->tid;
    }
  }
  RemoteWnd r;
  if (IpcFindRemote(hWnd, &r)) {
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(r.pid);
    return static_cast<DWORD>(r.pid);  // thread ids of other processes are not published
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  bool was;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (!w) return FALSE;
    // Holds whether the window was disabled before, which is also the return value.
    was = !w->enabled;
    w->enabled = bEnable != FALSE;
    if (bEnable) w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else w->style |= WS_DISABLED;
    // Nothing changed: a disabled window (was true) asked to be disabled (!bEnable true) returns
    // here, so WM_ENABLE goes out only on a real change.
    if (was == !bEnable) return was;
  }
  SendMessageA(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return was ? TRUE : FALSE;  // nonzero when it was disabled
}

BOOL IsWindowEnabled(HWND hWnd) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  return w && w->enabled ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) {
  std::lock_guard<std::mutex> lk(Mu());
  if (!hWnd) {
    // A null handle marks every window of this process and wakes each one's queue.
    for (auto& kv : S().windows) {
      kv.second->needsPaint = true;
      WakeLocked(kv.second->q);
    }
    return TRUE;
  }
  auto w = FindLocked(hWnd);
  if (!w) return FALSE;
  // There is no update region: whatever rectangle is passed, the whole window is marked for
  // painting.
  w->needsPaint = true;
  WakeLocked(w->q);
  return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT*) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  if (!w) return FALSE;
  w->needsPaint = false;
  return TRUE;
}

BOOL RedrawWindow(HWND hWnd, const RECT* rc, void*, UINT flags) {
  if (!hWnd) return TRUE;  // the desktop: nothing of ours to redraw
  if (flags & (RDW_INVALIDATE | RDW_INTERNALPAINT)) InvalidateRect(hWnd, rc, (flags & RDW_ERASE) != 0);
  // Paints before returning, through UpdateWindow, instead of waiting for the message loop. The
  // handler may destroy the window, so the result is tested afterwards.
  if (flags & RDW_UPDATENOW) UpdateWindow(hWnd);
  return IsWindow(hWnd);
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT ps) {
  if (!ps || !IsWindow(hWnd)) return nullptr;
  *ps = PAINTSTRUCT{};
  GetClientRect(hWnd, &ps->rcPaint);
  // Cleared before the program paints, so an InvalidateRect made while painting stays in force and
  // leads to another WM_PAINT.
  ValidateRect(hWnd, nullptr);
  // The window handle itself serves as the device context, so nothing is allocated and EndPaint
  // has nothing to release.
  ps->hdc = reinterpret_cast<HDC>(hWnd);
  return ps->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE bAlpha, DWORD dwFlags) {
  std::shared_ptr<Wnd> w;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w = FindLocked(hwnd);
    // The window must have WS_EX_LAYERED first, from its creation or through GWL_EXSTYLE. The
    // colour key is not used.
    if (!w || !(w->exStyle & WS_EX_LAYERED)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (dwFlags & LWA_ALPHA) w->alpha = bAlpha;
  }
  X11SetOpacity(*w);
  return TRUE;
}

HGDIOBJ GetStockObject(int i) {
  // Covers the stock brushes alone; the result is a distinct non-null number for each index, not a
  // pointer that may be followed.
  if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
  return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x1900010 + i));
}
