// Messages: retrieval, translation, dispatch, posting and sending.
#include <algorithm>
#include <cstring>

#include "Windows/WindowCoreInternal.h"

using namespace Platform::win;

// ---- messages ----

static BOOL Retrieve(LPMSG lpMsg, HWND hWnd, UINT mn, UINT mx, UINT remove, bool wait, bool* bad) {
  Queue* q = MyQueue();
  MSG tmp;
  // A null lpMsg is redirected to a local, so FetchOnce always has somewhere to write and the
  // fetched message is lost to the caller.
  if (!lpMsg) lpMsg = &tmp;
  for (;;) {
    // Reset on each pass, so a bound from an earlier pass cannot carry over; -1 means no time
    // limit.
    int waitMs = -1;
    Fetched f = FetchOnce(q, lpMsg, hWnd, mn, mx, remove, &waitMs);
    if (f.badWindow) {
      *bad = true;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (f.got) return TRUE;
    // PeekMessageA leaves here after one attempt, while GetMessageA sleeps and tries again.
    if (!wait) return FALSE;
    WaitWake(q, waitMs);
  }
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  bool bad = false;
  // With waiting on, Retrieve fails only for a bad window, so bad needs no check. The -1 is
  // nonzero: a caller looping on plain truth would keep going.
  if (!Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE, true, &bad)) return -1;
  return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  bool bad = false;
  return Retrieve(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg, false, &bad);
}

BOOL WaitMessage() {
  Queue* q = MyQueue();
  for (;;) {
    // Called without Mu() held, and repeated after each wake-up, before the queue is examined.
    ServeSentMessages(q);
    int next = -1;
    {
      std::lock_guard<std::mutex> lk(Mu());
      if (!q->posted.empty() || !q->input.empty() || q->quit) return TRUE;
      for (auto& kv : S().windows)
        if (kv.second->q == q && kv.second->needsPaint) return TRUE;
      uint64_t now = MonoMs();
      for (auto& t : q->timers) {
        if (t.dueMs <= now) return TRUE;
        // The cap keeps the cast within int range. A timer further off than 2^30 ms just causes an
        // early wake-up and another pass.
        int in = static_cast<int>(std::min<uint64_t>(t.dueMs - now, 1u << 30));
        // Keeps the nearest due time: timers due in 300 and 120 ms give 120. With no timers it
        // stays -1 and the wait is unbounded.
        if (next < 0 || in < next) next = in;
      }
    }
    WaitWake(q, next);
  }
}

// Characters of the US layout for a virtual key, shift state and caps lock.
static int CharOfVk(int vk, bool shift, bool caps) {
  // Shift and caps lock cancel out: for 'A' (65), either one alone gives 65, while both or neither
  // give 97, 'a'.
  if (vk >= 'A' && vk <= 'Z') return (shift != caps) ? vk : vk + 32;
  // The digit is the index into the string, which therefore starts with the symbol for 0: shifted
  // '2' picks index 2, '@'.
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_ESCAPE: return 0x1B;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case VK_OEM_1: return shift ? ':' : ';';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    case VK_OEM_2: return shift ? '?' : '/';
    case VK_OEM_3: return shift ? '~' : '`';
    case VK_OEM_4: return shift ? '{' : '[';
    case VK_OEM_5: return shift ? '|' : '\\';
    case VK_OEM_6: return shift ? '}' : ']';
    case VK_OEM_7: return shift ? '"' : '\'';
    default: return 0;
  }
}

BOOL TranslateMessage(const MSG* m) {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN)) return FALSE;
  Queue* q = MyQueue();
  bool shift, caps, ctrl;
  {
    std::lock_guard<std::mutex> lk(Mu());
    // In a key state byte, 0x80 means the key is held down and 0x01 means it is toggled on, which
    // is what matters for caps lock.
    shift = (q->keys[VK_SHIFT] & 0x80) != 0;
    caps = (q->keys[VK_CAPITAL] & 0x01) != 0;
    ctrl = (q->keys[VK_CONTROL] & 0x80) != 0;
  }
  int vk = static_cast<int>(m->wParam & 0xFF);
  // Bits 16 to 23 of lParam hold the scan code: 0x001E0001 gives 0x1E.
  BYTE scan = static_cast<BYTE>((m->lParam >> 16) & 0xFF);
  int ch = X11CharForScan(scan, shift);
  // The fixed US table is used only when the scan code lookup yields nothing.
  if (!ch) ch = CharOfVk(vk, shift, caps);
  // Ctrl with a letter overrides whatever was found above: Ctrl+C gives 3.
  if (ctrl && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
  if (!ch) return TRUE;  // translated, but the key makes no character
  std::lock_guard<std::mutex> lk(Mu());
  // Copying the key message carries its window, time and lParam over to the character message.
  MSG c = *m;
  c.message = m->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  c.wParam = static_cast<WPARAM>(ch);
  // The character must come before any later input.
  q->posted.push_front(c);
  WakeLocked(q);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* m) {
  if (!m) return 0;
  // A timer message with a callback in lParam bypasses the window procedure. This comes before the
  // window checks, so it also works for timers without a window.
  if (m->message == WM_TIMER && m->lParam) {
    reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, m->wParam, NowMs());
    return 0;
  }
  if (!m->hwnd) return 0;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(m->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A window procedure runs only on the thread that owns the window, so dispatching from another
    // thread is refused.
    if (w->tid != CurrentTid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  if (m->message == kForeignParentGone) {
    DestroyWindow(m->hwnd);
    return 0;
  }
  // Mu() must be released by now: the window procedure may post or send messages, which lock it
  // again, and std::mutex is not recursive.
  LRESULT r = CallProc(m->hwnd, m->message, m->wParam, m->lParam);
  return r;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostThreadMessageA(CurrentTid(), Msg, wParam, lParam);
  if (hWnd == HWND_BROADCAST) {
    // A broadcast ignores failures for single windows and reports success regardless.
    for (HWND h : LocalTopLevel()) PostToWindow(h, Msg, wParam, lParam, false);
    for (auto& r : IpcListRemote())
      if (!r.parent) IpcPost(r, Msg, wParam, lParam);
    return TRUE;
  }
  bool input = (Msg >= WM_KEYFIRST && Msg <= WM_KEYLAST) || (Msg >= WM_MOUSEFIRST && Msg <= WM_MOUSELAST);
  if (PostToWindow(hWnd, Msg, wParam, lParam, false)) {
    // Input is noted only after a successful local post, not for a broadcast or a window reached
    // through IPC.
    if (input) NoteInput(Msg, wParam);
    return TRUE;
  }
  RemoteWnd r;
  if (!IpcIsLocal(hWnd) && IpcFindRemote(hWnd, &r)) return IpcPost(r, Msg, wParam, lParam) ? TRUE : FALSE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // The result is dropped; the call makes sure the current thread has a queue for the lookup
  // below. It must come before Mu() is taken.
  if (idThread == CurrentTid()) MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  Queue* q = QueueOfLocked(idThread);
  if (!q) {
    SetLastError(1444);  // ERROR_INVALID_THREAD_ID
    return FALSE;
  }
  // Zeroing leaves hwnd null, which marks a thread message; DispatchMessageA has no window to give
  // it to.
  MSG m{};
  m.message = Msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = NowMs();
  q->posted.push_back(m);
  WakeLocked(q);
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  // Quit is a flag and not a queued message, so a second call before it is consumed only replaces
  // the exit code.
  q->quit = true;
  q->quitCode = nExitCode;
  WakeLocked(q);
}

// timeoutMs < 0: wait forever.
static bool SendImpl(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, int timeoutMs, LRESULT* result) {
  *result = 0;
  Queue* me = MyQueue();
  // Stays 0 when no local window matches, which sends the call down the IPC path.
  DWORD owner = 0;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (w) owner = w->tid;
  }
  if (!owner) {
    RemoteWnd r;
    if (!IpcIsLocal(hWnd) && IpcFindRemote(hWnd, &r)) return IpcSend(r, Msg, wParam, lParam, timeoutMs, result);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // On the owner's own thread this is a plain call, and timeoutMs has no effect.
  if (owner == CurrentTid()) {
    *result = CallProc(hWnd, Msg, wParam, lParam);
    return true;
  }
  // Shared ownership lets the item outlive this call when a timeout returns before the receiver is
  // finished with it.
  auto item = std::make_shared<SentItem>();
  item->hwnd = hWnd;
  item->msg = Msg;
  item->wParam = wParam;
  item->lParam = lParam;
  item->sender = me;
  EnqueueSent(item);
  // A fixed end time keeps wake-ups for other work from extending the wait: 200 ms starting at
  // 1000 ends at 1200, so a wake-up at 1150 leaves 50.
  uint64_t deadline = timeoutMs < 0 ? 0 : MonoMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(Mu());
      if (item->done) {
        *result = item->result;
        return true;
      }
    }
    // Serve what others send us meanwhile, so two threads sending to each other do not deadlock.
    ServeSentMessages(me);
    int wait = -1;
    if (timeoutMs >= 0) {
      uint64_t now = MonoMs();
      if (now >= deadline) {
        // The reply may have arrived since the last check. Testing done and clearing sender under
        // one lock leaves no gap between them.
        std::lock_guard<std::mutex> lk(Mu());
        if (item->done) {
          *result = item->result;
          return true;
        }
        item->sender = nullptr;  // the reply, if it comes, is dropped
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      wait = static_cast<int>(deadline - now);
    }
    WaitWake(me, wait);
  }
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : LocalTopLevel()) {
      LRESULT r;
      // Windows are served one after another, and a local one may block without limit; remote ones
      // get at most 5000 ms each.
      SendImpl(h, Msg, wParam, lParam, -1, &r);
    }
    for (auto& r : IpcListRemote()) {
      LRESULT res;
      if (!r.parent) IpcSend(r, Msg, wParam, lParam, 5000, &res);
    }
    return 0;
  }
  LRESULT r;
  SendImpl(hWnd, Msg, wParam, lParam, -1, &r);
  return r;
}

LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT, UINT uTimeout,
                            PDWORD_PTR lpdwResult) {
  // SendImpl takes a negative timeout as endless, so large values are capped: 0xFFFFFFFF becomes
  // 0x7FFFFFFF and not -1.
  int t = static_cast<int>(std::min<UINT>(uTimeout, 0x7FFFFFFF));
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : LocalTopLevel()) {
      LRESULT r;
      // The timeout applies to each window separately: three unresponsive windows at 1000 ms can
      // take 3000 ms in total.
      SendImpl(h, Msg, wParam, lParam, t, &r);
    }
    for (auto& rw : IpcListRemote()) {
      LRESULT r;
      if (!rw.parent) IpcSend(rw, Msg, wParam, lParam, t, &r);
    }
    if (lpdwResult) *lpdwResult = 0;
    return TRUE;
  }
  LRESULT r;
  bool ok = SendImpl(hWnd, Msg, wParam, lParam, t, &r);
  if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(r);
  return ok ? TRUE : FALSE;
}

BOOL SendNotifyMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == HWND_BROADCAST) {
    // Recursing per window lets each one be called directly or queued, depending on its owner
    // thread.
    for (HWND h : LocalTopLevel()) SendNotifyMessageA(h, Msg, wParam, lParam);
    for (auto& r : IpcListRemote())
      if (!r.parent) IpcPost(r, Msg, wParam, lParam);
    return TRUE;
  }
  DWORD owner = 0;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (w) owner = w->tid;
  }
  if (!owner) {
    RemoteWnd r;
    if (!IpcIsLocal(hWnd) && IpcFindRemote(hWnd, &r)) return IpcPost(r, Msg, wParam, lParam) ? TRUE : FALSE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (owner == CurrentTid()) {
    CallProc(hWnd, Msg, wParam, lParam);
    return TRUE;
  }
  auto item = std::make_shared<SentItem>();
  item->hwnd = hWnd;
  item->msg = Msg;
  item->wParam = wParam;
  item->lParam = lParam;
  // No sender is set, since this call returns without waiting for a result.
  item->notify = true;
  EnqueueSent(item);
  return TRUE;
}

BOOL InSendMessage() {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  return q->inSend > 0 ? TRUE : FALSE;
}

DWORD GetMessageTime() {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  return q->lastTime;
}

DWORD GetMessagePos() {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  return q->lastPos;
}

DWORD GetQueueStatus(UINT) {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  DWORD s = 0;
  if (!q->posted.empty()) s |= 0x0008;  // QS_POSTMESSAGE
  // The kinds of queued input are not told apart, so any entry sets all three bits.
  if (!q->input.empty()) s |= 0x0007;   // QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON
  if (!q->sent.empty()) s |= 0x0040;    // QS_SENDMESSAGE
  // Both halves carry the same flags, taken from the current contents: a lone posted message gives
  // 0x00080008. The caller's filter is ignored.
  return s | (s << 16);
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}
