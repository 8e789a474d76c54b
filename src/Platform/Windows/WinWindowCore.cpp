// Window classes, windows and thread message queues.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "Windows/WindowInternal.h"

namespace Platform {
namespace win {

namespace {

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

State& S() {
  static State* s = new State;  // never destroyed: thread exits may run after static destructors
  return *s;
}

struct QueueGuard {
  Queue* q = nullptr;
  ~QueueGuard();
};
thread_local QueueGuard t_queue;

bool IsAtom(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

std::shared_ptr<Class> FindClassLocked(LPCSTR name) {
  if (!name) return nullptr;
  for (auto& c : S().classes) {
    if (IsAtom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                     : strcasecmp(c->name.c_str(), name) == 0)
      return c;
  }
  return nullptr;
}

HWND MakeHandle(uint32_t serial) {
  return reinterpret_cast<HWND>((static_cast<uintptr_t>(getpid()) << 24) | (serial & 0xFFFFFFu));
}

uint64_t RealNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool MatchFilter(const MSG& m, HWND filter, UINT mn, UINT mx) {
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    if (m.hwnd) return false;
  } else if (filter) {
    if (m.hwnd != filter) {
      // Children of the filter window match too.
      auto w = FindLocked(m.hwnd);
      bool child = false;
      while (w && w->parent && (w->style & WS_CHILD)) {
        if (w->parent == filter) {
          child = true;
          break;
        }
        w = FindLocked(w->parent);
      }
      if (!child) return false;
    }
  }
  if (mn == 0 && mx == 0) return true;
  return m.message >= mn && m.message <= mx;
}

void ScreenOriginLocked(const Wnd& w, int* ox, int* oy) {
  // Screen position of w's client area.
  RECT in;
  FrameInsets(w.style, w.exStyle, &in);
  int x = w.x + in.left, y = w.y + in.top;
  if ((w.style & WS_CHILD) && w.parent) {
    auto p = FindLocked(w.parent);
    if (p) {
      int px, py;
      ScreenOriginLocked(*p, &px, &py);
      x += px;
      y += py;
    }
  }
  *ox = x;
  *oy = y;
}

void UpdateKeysLocked(Queue* q, const MSG& m) {
  auto setKey = [q](int vk, bool down) {
    if (vk < 0 || vk > 255) return;
    if (down) {
      if (!(q->keys[vk] & 0x80)) q->keys[vk] ^= 0x01;
      q->keys[vk] |= 0x80;
    } else {
      q->keys[vk] &= static_cast<BYTE>(~0x80);
    }
  };
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
      int vk = static_cast<int>(m.wParam & 0xFF);
      setKey(vk, down);
      bool ext = (m.lParam >> 24) & 1;
      if (vk == VK_SHIFT) setKey(((m.lParam >> 16) & 0xFF) == 0x36 ? VK_RSHIFT : VK_LSHIFT, down);
      if (vk == VK_CONTROL) setKey(ext ? VK_RCONTROL : VK_LCONTROL, down);
      if (vk == VK_MENU) setKey(ext ? VK_RMENU : VK_LMENU, down);
      if (vk == VK_LSHIFT || vk == VK_RSHIFT) setKey(VK_SHIFT, down);
      if (vk == VK_LCONTROL || vk == VK_RCONTROL) setKey(VK_CONTROL, down);
      if (vk == VK_LMENU || vk == VK_RMENU) setKey(VK_MENU, down);
      break;
    }
    case WM_LBUTTONDOWN: setKey(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: setKey(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: setKey(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: setKey(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: setKey(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: setKey(VK_MBUTTON, false); break;
    default: break;
  }
}

uint64_t MonoMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

LRESULT CallProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(h);
    if (!w || w->destroyed) return 0;
    proc = w->proc;
  }
  return proc ? proc(h, msg, wp, lp) : DefWindowProcA(h, msg, wp, lp);
}

void DrainWake(Queue* q) {
  uint64_t v;
  while (read(q->wakeFd, &v, sizeof v) == sizeof v) {
  }
}

// Waits until something arrives in q or timeoutMs passes (-1: forever).
void WaitWake(Queue* q, int timeoutMs, int extraFd = -1) {
  pollfd fds[2] = {{q->wakeFd, POLLIN, 0}, {extraFd, POLLIN, 0}};
  int r = poll(fds, extraFd >= 0 ? 2 : 1, timeoutMs);
  if (r > 0 && (fds[0].revents & POLLIN)) DrainWake(q);
}

struct Fetched {
  bool got = false;
  bool badWindow = false;
};

// One pass of message retrieval, in Windows' order. Sent messages are served first.
Fetched FetchOnce(Queue* q, LPMSG out, HWND filter, UINT mn, UINT mx, UINT remove, int* waitMs) {
  ServeSentMessages(q);
  std::lock_guard<std::mutex> lk(Mu());
  Fetched f;
  if (filter && filter != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !FindLocked(filter)) {
    f.badWindow = true;
    return f;
  }
  for (std::deque<MSG>* dq : {&q->posted, &q->input}) {
    for (auto it = dq->begin(); it != dq->end(); ++it) {
      if (!MatchFilter(*it, filter, mn, mx)) continue;
      *out = *it;
      if (remove & PM_REMOVE) {
        UpdateKeysLocked(q, *it);
        dq->erase(it);
      }
      q->lastTime = out->time;
      q->lastPos = static_cast<DWORD>(MAKELONG(out->pt.x, out->pt.y));
      f.got = true;
      return f;
    }
  }
  if (q->quit) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q->quitCode);
    out->time = NowMs();
    if (remove & PM_REMOVE) q->quit = false;
    f.got = true;
    return f;
  }
  if ((mn == 0 && mx == 0) || (WM_PAINT >= mn && WM_PAINT <= mx)) {
    for (auto& kv : S().windows) {
      Wnd& w = *kv.second;
      if (w.q != q || !w.needsPaint || w.destroyed) continue;
      MSG m{};
      m.hwnd = w.h;
      m.message = WM_PAINT;
      if (!MatchFilter(m, filter, mn, mx)) continue;
      m.time = NowMs();
      *out = m;
      f.got = true;
      return f;
    }
  }
  uint64_t now = MonoMs();
  int next = -1;
  for (auto& t : q->timers) {
    MSG m{};
    m.hwnd = t.hwnd;
    m.message = WM_TIMER;
    m.wParam = t.id;
    m.lParam = reinterpret_cast<LPARAM>(t.proc);
    if (!MatchFilter(m, filter, mn, mx)) continue;
    if (t.dueMs <= now) {
      m.time = NowMs();
      *out = m;
      if (remove & PM_REMOVE) t.dueMs = now + t.elapse;
      f.got = true;
      return f;
    }
    int in = static_cast<int>(std::min<uint64_t>(t.dueMs - now, 1u << 30));
    if (next < 0 || in < next) next = in;
  }
  *waitMs = next;
  return f;
}

void PurgeWindowLocked(Wnd& w) {
  for (auto& kv : S().queues) {
    Queue* q = kv.second;
    auto drop = [&](std::deque<MSG>& dq) {
      dq.erase(std::remove_if(dq.begin(), dq.end(), [&](const MSG& m) { return m.hwnd == w.h; }), dq.end());
    };
    drop(q->posted);
    drop(q->input);
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                   [&](const Timer& t) { return t.hwnd == w.h; }),
                    q->timers.end());
  }
  auto& order = S().activationOrder;
  order.erase(std::remove(order.begin(), order.end(), w.h), order.end());
  if (S().focus == w.h) S().focus = nullptr;
  if (S().capture == w.h) S().capture = nullptr;
}

void SendWindowPosChanged(HWND h, UINT flags) {
  WINDOWPOS wp{};
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(h);
    if (!w) return;
    wp.hwnd = h;
    wp.x = w->x;
    wp.y = w->y;
    wp.cx = w->cx;
    wp.cy = w->cy;
    wp.flags = flags;
  }
  SendMessageA(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
}

bool ActivatableLocked(const Wnd& w) {
  return !w.destroyed && !w.destroying && w.visible && !(w.style & WS_CHILD) && !w.messageOnly &&
         !(w.exStyle & WS_EX_NOACTIVATE) && w.enabled;
}

}  // namespace

QueueGuard::~QueueGuard() {
  if (!q) return;
  std::vector<unsigned long> xwins;
  std::vector<HWND> unpublish;
  {
    std::lock_guard<std::mutex> lk(Mu());
    // Windows of an ending thread go with it; waiting senders get 0.
    for (auto it = S().windows.begin(); it != S().windows.end();) {
      Wnd& w = *it->second;
      if (w.q == q) {
        w.destroyed = true;
        PurgeWindowLocked(w);
        if (S().active == w.h) S().active = nullptr;
        if (w.xwin) xwins.push_back(w.xwin);
        unpublish.push_back(w.h);
        it = S().windows.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& item : q->sent) {
      item->done = true;
      item->result = 0;
      if (item->sender) WakeLocked(item->sender);
      if (item->replyFd >= 0) IpcReply(item->replyFd, 0);
    }
    q->sent.clear();
    q->dead = true;
    S().queues.erase(q->tid);
  }
  for (HWND h : unpublish) IpcUnpublish(h);
  for (unsigned long x : xwins) X11Destroy(x);
  close(q->wakeFd);
  delete q;
  q = nullptr;
}

std::mutex& Mu() { return S().mu; }

std::shared_ptr<Wnd> FindLocked(HWND h) {
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  if (it == S().windows.end() || it->second->destroyed) return nullptr;
  return it->second;
}

DWORD CurrentTid() {
  static thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

DWORD NowMs() { return static_cast<DWORD>(MonoMs()); }

Queue* MyQueue() {
  if (t_queue.q) return t_queue.q;
  Queue* q = new Queue;
  q->tid = CurrentTid();
  q->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::lock_guard<std::mutex> lk(Mu());
  S().queues[q->tid] = q;
  t_queue.q = q;
  return q;
}

Queue* QueueOfLocked(DWORD tid) {
  auto it = S().queues.find(tid);
  return it == S().queues.end() ? nullptr : it->second;
}

void WakeLocked(Queue* q) {
  uint64_t one = 1;
  if (q && q->wakeFd >= 0) {
    ssize_t r = write(q->wakeFd, &one, sizeof one);
    (void)r;
  }
}

bool PostToWindow(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool asInput, int ackFd) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(h);
  int64_t ok = w && !w->q->dead ? 1 : 0;
  if (ackFd >= 0) {
    ssize_t r = write(ackFd, &ok, sizeof ok);
    (void)r;
  }
  if (!ok) return false;
  MSG m{};
  m.hwnd = h;
  m.message = msg;
  m.wParam = wp;
  m.lParam = lp;
  m.time = NowMs();
  (asInput ? w->q->input : w->q->posted).push_back(m);
  WakeLocked(w->q);
  return true;
}

std::vector<MSG> StaleInputLocked(DWORD sinceMs, DWORD now, DWORD delayMs) {
  std::vector<MSG> stale;
  const DWORD interval = now - sinceMs;
  for (auto& kv : S().queues) {
    for (const MSG& m : kv.second->input) {
      const bool press = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_LBUTTONDOWN ||
                         m.message == WM_RBUTTONDOWN || m.message == WM_MBUTTONDOWN || m.message == WM_XBUTTONDOWN;
      const DWORD waited = now - m.time;
      if (press && waited >= delayMs && waited - delayMs < interval) stale.push_back(m);
    }
  }
  return stale;
}

void EnqueueSent(const std::shared_ptr<SentItem>& item) {
  std::unique_lock<std::mutex> lk(Mu());
  auto w = FindLocked(item->hwnd);
  if (!w || w->q->dead) {
    lk.unlock();
    if (item->replyFd >= 0) IpcReply(item->replyFd, 0);
    return;
  }
  w->q->sent.push_back(item);
  WakeLocked(w->q);
}

void ServeSentMessages(Queue* q) {
  for (;;) {
    std::shared_ptr<SentItem> item;
    {
      std::lock_guard<std::mutex> lk(Mu());
      if (q->sent.empty()) return;
      item = q->sent.front();
      q->sent.pop_front();
      q->inSend++;
    }
    LRESULT r = CallProc(item->hwnd, item->msg, item->wParam, item->lParam);
    int fd = -1;
    {
      std::lock_guard<std::mutex> lk(Mu());
      q->inSend--;
      item->result = r;
      item->done = true;
      if (item->sender) WakeLocked(item->sender);
      fd = item->replyFd;
      item->replyFd = -1;
    }
    if (fd >= 0) IpcReply(fd, r, item.get());
  }
}

void Republish(const Wnd& w) {
  if (w.messageOnly || w.destroyed || IsDesktopShell(w)) return;
  if (!w.parent && !(w.style & WS_CHILD)) {
    IpcPublish(w);
    return;
  }
  // The desktop shell is each process's own: a window embedded in it (the wallpaper) is published
  // as a top-level one, so that other programs still find it among the desktop's windows.
  auto p = w.parent ? FindLocked(w.parent) : nullptr;
  if (p && IsDesktopShell(*p)) IpcPublish(w);
}

void Deliver(HWND h, UINT msg, WPARAM wp, LPARAM lp) { SendNotifyMessageA(h, msg, wp, lp); }

std::vector<HWND> LocalTopLevel() {
  std::lock_guard<std::mutex> lk(Mu());
  std::vector<std::shared_ptr<Wnd>> v;
  for (auto& kv : S().windows)
    if (!kv.second->destroyed && !(kv.second->style & WS_CHILD) && !kv.second->messageOnly) v.push_back(kv.second);
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->created > b->created; });
  std::vector<HWND> out;
  for (auto& w : v) out.push_back(w->h);
  return out;
}

std::vector<HWND> ShellNotified() {
  std::vector<HWND> out = LocalTopLevel();
  std::lock_guard<std::mutex> lk(Mu());
  for (auto& kv : S().windows) {
    const Wnd& w = *kv.second;
    if (w.destroyed || !(w.style & WS_CHILD) || !w.parent || IsDesktopShell(w)) continue;
    auto p = FindLocked(w.parent);
    if (p && IsDesktopShell(*p)) out.push_back(w.h);
  }
  return out;
}

void FrameInsets(DWORD style, DWORD exStyle, RECT* in) {
  *in = RECT{0, 0, 0, 0};
  int b = 0;
  if (style & WS_THICKFRAME) b = 8;
  else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) b = 3;
  else if (style & WS_BORDER) b = 1;
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  in->left = in->right = in->bottom = b;
  in->top = b + (((style & WS_CAPTION) == WS_CAPTION) ? 23 : 0);
}

HWND ActiveWindow() {
  std::lock_guard<std::mutex> lk(Mu());
  return S().active;
}

// Activation moves within the process without WM_ACTIVATEAPP; to or from nothing with it.
void SetActive(HWND h, bool fromX) {
  HWND old;
  {
    std::lock_guard<std::mutex> lk(Mu());
    old = S().active;
    if (old == h) return;
    if (h) {
      auto w = FindLocked(h);
      if (!w) return;
    }
    S().active = h;
    if (h) {
      auto& order = S().activationOrder;
      order.erase(std::remove(order.begin(), order.end(), h), order.end());
      order.push_back(h);
    }
  }
  (void)fromX;
  std::vector<HWND> tops = LocalTopLevel();
  DWORD tid = CurrentTid();
  if (old) {
    Deliver(old, WM_NCACTIVATE, FALSE, 0);
    Deliver(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(h));
    if (!h) {
      for (HWND t : tops) Deliver(t, WM_ACTIVATEAPP, FALSE, 0);
    }
    HWND f;
    {
      std::lock_guard<std::mutex> lk(Mu());
      f = S().focus;
    }
    if (f && !h) {
      {
        std::lock_guard<std::mutex> lk(Mu());
        S().focus = nullptr;
      }
      Deliver(f, WM_KILLFOCUS, 0, 0);
    }
  }
  if (h) {
    if (!old) {
      for (HWND t : tops) Deliver(t, WM_ACTIVATEAPP, TRUE, static_cast<LPARAM>(tid));
    }
    Deliver(h, WM_NCACTIVATE, TRUE, 0);
    Deliver(h, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
  }
}

// The active window is going away: the most recently active other window takes over.
void ClearActiveIf(HWND h, bool fromX) {
  HWND next = nullptr;
  {
    std::lock_guard<std::mutex> lk(Mu());
    if (S().active != h) return;
    if (!fromX && !X11Active()) {
      auto& order = S().activationOrder;
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (*it == h) continue;
        auto w = FindLocked(*it);
        if (w && ActivatableLocked(*w)) {
          next = *it;
          break;
        }
      }
    }
  }
  SetActive(next, fromX);
}

}  // namespace win
}  // namespace Platform

using namespace Platform::win;

// ---- classes ----

static ATOM RegisterClassImpl(const WNDCLASSEXA& wc) {
  if (!wc.lpszClassName || (!IsAtom(wc.lpszClassName) && !*wc.lpszClassName) || IsAtom(wc.lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  if (FindClassLocked(wc.lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<Class>();
  c->name = wc.lpszClassName;
  c->atom = S().nextAtom++;
  c->wc = wc;
  if (wc.lpszMenuName && !IsAtom(wc.lpszMenuName)) c->menuName = wc.lpszMenuName;
  c->wc.lpszClassName = nullptr;
  c->wc.lpszMenuName = nullptr;
  S().classes.push_back(c);
  return c->atom;
}

ATOM RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (!lpWndClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = lpWndClass->style;
  wc.lpfnWndProc = lpWndClass->lpfnWndProc;
  wc.cbClsExtra = lpWndClass->cbClsExtra;
  wc.cbWndExtra = lpWndClass->cbWndExtra;
  wc.hInstance = lpWndClass->hInstance;
  wc.hIcon = lpWndClass->hIcon;
  wc.hCursor = lpWndClass->hCursor;
  wc.hbrBackground = lpWndClass->hbrBackground;
  wc.lpszMenuName = lpWndClass->lpszMenuName;
  wc.lpszClassName = lpWndClass->lpszClassName;
  return RegisterClassImpl(wc);
}

ATOM RegisterClassExA(const WNDCLASSEXA* lpWndClass) {
  if (!lpWndClass || lpWndClass->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassImpl(*lpWndClass);
}

BOOL UnregisterClassA(LPCSTR lpClassName, HINSTANCE) {
  std::lock_guard<std::mutex> lk(Mu());
  auto c = FindClassLocked(lpClassName);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (auto& kv : S().windows) {
    if (kv.second->cls == c && !kv.second->destroyed) {
      SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  }
  S().classes.erase(std::remove(S().classes.begin(), S().classes.end(), c), S().classes.end());
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR lpClassName, LPWNDCLASSA out) {
  std::lock_guard<std::mutex> lk(Mu());
  auto c = FindClassLocked(lpClassName);
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = c->wc.style;
  out->lpfnWndProc = c->wc.lpfnWndProc;
  out->cbClsExtra = c->wc.cbClsExtra;
  out->cbWndExtra = c->wc.cbWndExtra;
  out->hInstance = c->wc.hInstance;
  out->hIcon = c->wc.hIcon;
  out->hCursor = c->wc.hCursor;
  out->hbrBackground = c->wc.hbrBackground;
  out->lpszMenuName = c->menuName.empty() ? nullptr : c->menuName.c_str();
  out->lpszClassName = c->name.c_str();
  return TRUE;
}

static int CopyOut(const std::string& s, LPSTR buf, int n) {
  if (!buf || n <= 0) return 0;
  int len = std::min<int>(static_cast<int>(s.size()), n - 1);
  memcpy(buf, s.data(), static_cast<size_t>(len));
  buf[len] = '\0';
  return len;
}

int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  std::string name;
  {
    std::lock_guard<std::mutex> lk(Mu());
    auto w = FindLocked(hWnd);
    if (w) name = w->cls->name;
  }
  if (name.empty()) {
    RemoteWnd r;
    if (!IpcFindRemote(hWnd, &r)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    name = r.cls;
  }
  return CopyOut(name, lpClassName, nMaxCount);
}

// ---- windows ----

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  EnsureSystemClasses();
  Queue* q = MyQueue();
  auto w = std::make_shared<Wnd>();
  bool foreign = false;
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
    if (S().nextSerial >= 0xFFFFFF) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    w->h = MakeHandle(S().nextSerial++);
    w->tid = q->tid;
    w->q = q;
    w->cls = c;
    w->proc = c->wc.lpfnWndProc;
    w->title = lpWindowName ? lpWindowName : "";
    // Overlapped windows always get a caption.
    if (!(dwStyle & (WS_CHILD | WS_POPUP))) dwStyle |= WS_CAPTION | WS_CLIPSIBLINGS;
    w->style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = dwExStyle;
    w->inst = hInstance;
    w->messageOnly = messageOnly;
    w->parent = messageOnly ? nullptr : hWndParent;
    w->id = (dwStyle & WS_CHILD) ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
    w->extra.assign(static_cast<size_t>(std::max(0, c->wc.cbWndExtra)), 0);
    bool overlapped = !(dwStyle & (WS_CHILD | WS_POPUP));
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
  if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(h);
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
  SendMessageA(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right, rc.bottom));
  SendMessageA(h, WM_MOVE, 0, MAKELPARAM(X, Y));
  {
    std::lock_guard<std::mutex> lk(Mu());
    Republish(*w);
  }
  if (dwStyle & WS_MAXIMIZE) ShowWindow(h, SW_SHOWMAXIMIZED);
  else if (dwStyle & WS_VISIBLE) ShowWindow(h, (dwStyle & WS_MINIMIZE) ? SW_SHOWMINIMIZED : SW_SHOW);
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
    if (w->tid != CurrentTid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
    for (auto& kv : S().windows)
      if (kv.second->parent == hWnd && !kv.second->destroyed) children.push_back(kv.second->h);
  }
  if (w->visible) {
    {
      std::lock_guard<std::mutex> lk(Mu());
      w->visible = false;
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
    X11Show(*w, false, false);
  }
  ClearActiveIf(hWnd, false);
  CallProc(hWnd, WM_DESTROY, 0, 0);
  // Children (and owned windows) follow their parent.
  for (HWND c : children) DestroyWindow(c);
  CallProc(hWnd, WM_NCDESTROY, 0, 0);
  unsigned long xwin = 0;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w->destroyed = true;
    PurgeWindowLocked(*w);
    if (S().active == hWnd) S().active = nullptr;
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
        if (!(w->style & WS_CHILD) || !w->parent) return TRUE;
        w = FindLocked(w->parent);
      }
      return FALSE;
    }
  }
  RemoteWnd r;
  return IpcFindRemote(hWnd, &r) && r.visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL IsZoomed(HWND hWnd) { return (GetWindowLongA(hWnd, GWL_STYLE) & WS_MAXIMIZE) ? TRUE : FALSE; }

BOOL IsChild(HWND hWndParent, HWND hWnd) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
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
    wasVisible = w->visible;
  }
  if (nCmdShow == SW_HIDE) {
    if (!wasVisible) return FALSE;
    SendMessageA(hWnd, WM_SHOWWINDOW, FALSE, 0);
    {
      std::lock_guard<std::mutex> lk(Mu());
      w->visible = false;
      w->style &= ~static_cast<DWORD>(WS_VISIBLE);
      Republish(*w);
    }
    X11Show(*w, false, false);
    SendWindowPosChanged(hWnd, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ClearActiveIf(hWnd, false);
    return TRUE;
  }
  bool minimize = nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_SHOWMINNOACTIVE;
  bool maximize = nCmdShow == SW_SHOWMAXIMIZED;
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
    paint = w->needsPaint && w->visible;
  }
  if (paint) SendMessageA(hWnd, WM_PAINT, 0, 0);
  return TRUE;
}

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
  if (!(uFlags & SWP_NOSENDCHANGING)) SendMessageA(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  UINT f = wp.flags;
  bool moved = false, sized = false;
  {
    std::lock_guard<std::mutex> lk(Mu());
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
    if (!(f & SWP_NOZORDER)) {
      if (wp.hwndInsertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      else if (wp.hwndInsertAfter == HWND_NOTOPMOST) w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
  }
  if (!moved) f |= SWP_NOMOVE;
  if (!sized) f |= SWP_NOSIZE;
  wp.flags = f;
  if (moved || sized || !(f & SWP_NOZORDER)) X11Configure(*w);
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

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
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
  FrameInsets(dwStyle, dwExStyle, &in);
  lpRect->left -= in.left;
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
  return SendMessageA(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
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
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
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
  if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE || nIndex == GWLP_ID)
    return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, static_cast<LONG_PTR>(static_cast<DWORD>(v))));
  return static_cast<LONG>(SetWindowLongPtrA(hWnd, nIndex, v));
}

HWND GetParent(HWND hWnd) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWnd);
  return w ? w->parent : nullptr;
}

HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(hWndChild);
  if (!w || (hWndNewParent && !FindLocked(hWndNewParent))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = w->parent;
  w->parent = hWndNewParent;
  // The old parent of a top-level window is the desktop.
  return old ? old : GetDesktopWindow();
}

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
    was = !w->enabled;
    w->enabled = bEnable != FALSE;
    if (bEnable) w->style &= ~static_cast<DWORD>(WS_DISABLED);
    else w->style |= WS_DISABLED;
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
    for (auto& kv : S().windows) {
      kv.second->needsPaint = true;
      WakeLocked(kv.second->q);
    }
    return TRUE;
  }
  auto w = FindLocked(hWnd);
  if (!w) return FALSE;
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
  if (flags & RDW_UPDATENOW) UpdateWindow(hWnd);
  return IsWindow(hWnd);
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT ps) {
  if (!ps || !IsWindow(hWnd)) return nullptr;
  *ps = PAINTSTRUCT{};
  GetClientRect(hWnd, &ps->rcPaint);
  ValidateRect(hWnd, nullptr);
  ps->hdc = reinterpret_cast<HDC>(hWnd);
  return ps->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE bAlpha, DWORD dwFlags) {
  std::shared_ptr<Wnd> w;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w = FindLocked(hwnd);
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
  if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
  return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(0x1900010 + i));
}

// ---- finding windows ----

static bool NameMatches(LPCSTR want, const std::string& have, bool isClass, ATOM atom) {
  if (!want) return true;
  if (isClass && IsAtom(want)) return atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(want));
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
    std::lock_guard<std::mutex> lk(Mu());
    std::vector<std::shared_ptr<Wnd>> v;
    for (auto& kv : S().windows) {
      Wnd& w = *kv.second;
      if (w.destroyed) continue;
      bool take = messageOnly ? w.messageOnly
                              : topLevel ? (!(w.style & WS_CHILD) && !w.messageOnly) : (w.parent == hWndParent);
      if (take) v.push_back(kv.second);
    }
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->created > b->created; });
    for (auto& w : v) cands.push_back({w->h, w->cls->name, w->title, w->cls->atom});
  }
  if (topLevel && !(lpszClass && IsAtom(lpszClass))) {
    std::vector<RemoteWnd> remote = IpcListRemote();
    for (auto& r : remote)
      if (!r.parent) cands.push_back({r.h, r.cls, r.title, 0});
  }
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
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    if (parent != hWndParent) order.push_back(parent);
  }
  for (HWND h : order)
    if (!lpEnumFunc(h, lParam)) break;
  return TRUE;
}

// ---- activation and focus ----

HWND GetForegroundWindow() { return ActiveWindow(); }

BOOL SetForegroundWindow(HWND hWnd) {
  std::shared_ptr<Wnd> w;
  {
    std::lock_guard<std::mutex> lk(Mu());
    w = FindLocked(hWnd);
    if (!w || (w->style & WS_CHILD)) return FALSE;
  }
  if (X11Active()) {
    X11Focus(*w);
    return TRUE;
  }
  SetActive(hWnd, false);
  return TRUE;
}

HWND GetActiveWindow() {
  HWND a = ActiveWindow();
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(a);
  return w && w->tid == CurrentTid() ? a : nullptr;
}

HWND SetActiveWindow(HWND hWnd) {
  HWND old = GetActiveWindow();
  if (!SetForegroundWindow(hWnd)) return nullptr;
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lk(Mu());
  auto w = FindLocked(S().focus);
  return w && w->tid == CurrentTid() ? S().focus : nullptr;
}

HWND SetFocus(HWND hWnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lk(Mu());
    if (hWnd && !FindLocked(hWnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    old = S().focus;
    if (old == hWnd) return old;
    S().focus = hWnd;
  }
  if (old) Deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
  if (hWnd) Deliver(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND SetCapture(HWND hWnd) {
  std::lock_guard<std::mutex> lk(Mu());
  HWND old = S().capture;
  S().capture = FindLocked(hWnd) ? hWnd : nullptr;
  return old;
}

BOOL ReleaseCapture() {
  std::lock_guard<std::mutex> lk(Mu());
  S().capture = nullptr;
  return TRUE;
}

// ---- messages ----

static BOOL Retrieve(LPMSG lpMsg, HWND hWnd, UINT mn, UINT mx, UINT remove, bool wait, bool* bad) {
  Queue* q = MyQueue();
  MSG tmp;
  if (!lpMsg) lpMsg = &tmp;
  for (;;) {
    int waitMs = -1;
    Fetched f = FetchOnce(q, lpMsg, hWnd, mn, mx, remove, &waitMs);
    if (f.badWindow) {
      *bad = true;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (f.got) return TRUE;
    if (!wait) return FALSE;
    WaitWake(q, waitMs);
  }
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  bool bad = false;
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
        int in = static_cast<int>(std::min<uint64_t>(t.dueMs - now, 1u << 30));
        if (next < 0 || in < next) next = in;
      }
    }
    WaitWake(q, next);
  }
}

// Characters of the US layout for a virtual key, shift state and caps lock.
static int CharOfVk(int vk, bool shift, bool caps) {
  if (vk >= 'A' && vk <= 'Z') return (shift != caps) ? vk : vk + 32;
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
    shift = (q->keys[VK_SHIFT] & 0x80) != 0;
    caps = (q->keys[VK_CAPITAL] & 0x01) != 0;
    ctrl = (q->keys[VK_CONTROL] & 0x80) != 0;
  }
  int vk = static_cast<int>(m->wParam & 0xFF);
  BYTE scan = static_cast<BYTE>((m->lParam >> 16) & 0xFF);
  int ch = X11CharForScan(scan, shift);
  if (!ch) ch = CharOfVk(vk, shift, caps);
  if (ctrl && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
  if (!ch) return TRUE;  // translated, but the key makes no character
  std::lock_guard<std::mutex> lk(Mu());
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
    if (w->tid != CurrentTid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  }
  if (m->message == kForeignParentGone) {
    DestroyWindow(m->hwnd);
    return 0;
  }
  LRESULT r = CallProc(m->hwnd, m->message, m->wParam, m->lParam);
  return r;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!hWnd) return PostThreadMessageA(CurrentTid(), Msg, wParam, lParam);
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : LocalTopLevel()) PostToWindow(h, Msg, wParam, lParam, false);
    for (auto& r : IpcListRemote())
      if (!r.parent) IpcPost(r, Msg, wParam, lParam);
    return TRUE;
  }
  bool input = (Msg >= WM_KEYFIRST && Msg <= WM_KEYLAST) || (Msg >= WM_MOUSEFIRST && Msg <= WM_MOUSELAST);
  if (PostToWindow(hWnd, Msg, wParam, lParam, false)) {
    if (input) NoteInput(Msg, wParam);
    return TRUE;
  }
  RemoteWnd r;
  if (!IpcIsLocal(hWnd) && IpcFindRemote(hWnd, &r)) return IpcPost(r, Msg, wParam, lParam) ? TRUE : FALSE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (idThread == CurrentTid()) MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  Queue* q = QueueOfLocked(idThread);
  if (!q) {
    SetLastError(1444);  // ERROR_INVALID_THREAD_ID
    return FALSE;
  }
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
  q->quit = true;
  q->quitCode = nExitCode;
  WakeLocked(q);
}

// timeoutMs < 0: wait forever.
static bool SendImpl(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, int timeoutMs, LRESULT* result) {
  *result = 0;
  Queue* me = MyQueue();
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
  if (owner == CurrentTid()) {
    *result = CallProc(hWnd, Msg, wParam, lParam);
    return true;
  }
  auto item = std::make_shared<SentItem>();
  item->hwnd = hWnd;
  item->msg = Msg;
  item->wParam = wParam;
  item->lParam = lParam;
  item->sender = me;
  EnqueueSent(item);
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
  int t = static_cast<int>(std::min<UINT>(uTimeout, 0x7FFFFFFF));
  if (hWnd == HWND_BROADCAST) {
    for (HWND h : LocalTopLevel()) {
      LRESULT r;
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
  if (!q->input.empty()) s |= 0x0007;   // QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON
  if (!q->sent.empty()) s |= 0x0040;    // QS_SENDMESSAGE
  return s | (s << 16);
}

LRESULT CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// ---- timers ----

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  if (hWnd) {
    auto w = FindLocked(hWnd);
    if (!w || w->tid != CurrentTid()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // Windows clamps the period to 10 ms .. 0x7FFFFFFF.
  uElapse = std::max<UINT>(10, std::min<UINT>(uElapse, 0x7FFFFFFF));
  uint64_t due = MonoMs() + uElapse;
  if (hWnd) {
    for (auto& t : q->timers) {
      if (t.hwnd == hWnd && t.id == nIDEvent) {
        t.elapse = uElapse;
        t.proc = lpTimerFunc;
        t.dueMs = due;
        WakeLocked(q);
        return nIDEvent ? nIDEvent : 1;
      }
    }
    q->timers.push_back({hWnd, nIDEvent, uElapse, lpTimerFunc, due});
    WakeLocked(q);
    return nIDEvent ? nIDEvent : 1;
  }
  // Thread timers get a fresh identifier unless an existing one is renewed.
  if (nIDEvent) {
    for (auto& t : q->timers) {
      if (!t.hwnd && t.id == nIDEvent) {
        t.elapse = uElapse;
        t.proc = lpTimerFunc;
        t.dueMs = due;
        WakeLocked(q);
        return nIDEvent;
      }
    }
  }
  static UINT_PTR nextId = 0x7F00;
  UINT_PTR id = ++nextId;
  q->timers.push_back({nullptr, id, uElapse, lpTimerFunc, due});
  WakeLocked(q);
  return id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  Queue* q = MyQueue();
  std::lock_guard<std::mutex> lk(Mu());
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}
