// The window system's shared state and thread message queues: retrieval, sent messages, activation.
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
#include "Windows/WindowCoreInternal.h"

namespace Platform {
namespace win {

State& S() {
  static State* s = new State;  // never destroyed: thread exits may run after static destructors
  return *s;
}

// Ties a queue to its thread: the thread_local instance below is destroyed at thread exit, and its
// destructor tears down the thread's windows and queue.
struct QueueGuard {
  Queue* q = nullptr;
  ~QueueGuard();
};
thread_local QueueGuard t_queue;

// Win32 passes atoms as pointers whose bits above the low 16 are zero. Null passes this test too,
// so callers that care check for null first.
bool IsAtom(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

// Needs Mu held. An atom is compared by number and a name without regard to case.
std::shared_ptr<Class> FindClassLocked(LPCSTR name) {
  if (!name) return nullptr;
  for (auto& c : S().classes) {
    if (IsAtom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                     : strcasecmp(c->name.c_str(), name) == 0)
      return c;
  }
  return nullptr;
}

// The process id above a 24-bit serial keeps handles of different processes apart: pid 0x1234 with
// serial 5 gives 0x1234000005. The serial part repeats after 16,777,216 values.
HWND MakeHandle(uint32_t serial) {
  return reinterpret_cast<HWND>((static_cast<uintptr_t>(getpid()) << 24) | (serial & 0xFFFFFFu));
}

uint64_t RealNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Needs Mu held. A null filter accepts any window, -1 only messages without a window, and a handle
// that window and its descendants.
bool MatchFilter(const MSG& m, HWND filter, UINT mn, UINT mx) {
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    if (m.hwnd) return false;
  } else if (filter) {
    if (m.hwnd != filter) {
      // Children of the filter window match too.
      auto w = FindLocked(m.hwnd);
      bool child = false;
      // The climb ends at the first window without WS_CHILD, so a window that is merely owned by
      // the filter does not match.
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
  // Zero for both limits means no range, not "only message 0".
  if (mn == 0 && mx == 0) return true;
  return m.message >= mn && m.message <= mx;
}

// Needs Mu held. Child positions count from the parent's client area, so the offsets add up along
// the chain. A sizable captioned window at (100, 50) has its client area at (108, 81); a
// borderless child at (10, 10) in it starts at (118, 91).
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

// FetchOnce calls this when a message is removed, so the table shows the keys as of the messages
// the thread has taken, not the keyboard at this moment.
void UpdateKeysLocked(Queue* q, const MSG& m) {
  auto setKey = [q](int vk, bool down) {
    if (vk < 0 || vk > 255) return;
    if (down) {
      // Bit 0x01 is the toggle state and flips only on the change from up to down, so auto-repeat
      // leaves it alone.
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
      // The two Shift keys are told apart by scan code; Control and Alt by the extended-key bit of
      // lParam.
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

// Timers use this clock because setting the wall clock does not move it.
uint64_t MonoMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

// The procedure pointer is copied under the lock but called without it, because a window procedure
// may call back into functions that take the same mutex. A window that is gone gives 0.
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
  // One read takes the whole count and resets it; the next fails on the non-blocking descriptor
  // and ends the loop.
  while (read(q->wakeFd, &v, sizeof v) == sizeof v) {
  }
}

// Waits until something arrives in q or timeoutMs passes (-1: forever).
void WaitWake(Queue* q, int timeoutMs, int extraFd) {
  // A wake written before the poll still counts, because the eventfd stays readable until drained.
  // extraFd is only waited for, not read, so the caller must empty it.
  pollfd fds[2] = {{q->wakeFd, POLLIN, 0}, {extraFd, POLLIN, 0}};
  int r = poll(fds, extraFd >= 0 ? 2 : 1, timeoutMs);
  if (r > 0 && (fds[0].revents & POLLIN)) DrainWake(q);
}

// One pass of message retrieval, in Windows' order. Sent messages are served first.
Fetched FetchOnce(Queue* q, LPMSG out, HWND filter, UINT mn, UINT mx, UINT remove, int* waitMs) {
  // Must run before the lock is taken, since it locks Mu itself and calls window procedures.
  ServeSentMessages(q);
  std::lock_guard<std::mutex> lk(Mu());
  Fetched f;
  // Checked after the sent messages, as one of them may have destroyed the filter window.
  if (filter && filter != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !FindLocked(filter)) {
    f.badWindow = true;
    return f;
  }
  // Posted messages come before input, and a match in either ends the pass, so quit, paint and
  // timers wait until neither queue has a match.
  for (std::deque<MSG>* dq : {&q->posted, &q->input}) {
    for (auto it = dq->begin(); it != dq->end(); ++it) {
      if (!MatchFilter(*it, filter, mn, mx)) continue;
      *out = *it;
      // A peek without PM_REMOVE leaves both the message and the key table as they were.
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
  // Quit is a flag rather than a queued message. It ignores the filter, and it is reported again
  // until a call with PM_REMOVE clears it.
  if (q->quit) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q->quitCode);
    out->time = NowMs();
    if (remove & PM_REMOVE) q->quit = false;
    f.got = true;
    return f;
  }
  // Paint messages are made up on the spot from needsPaint. The flag is not cleared here, so the
  // same window is reported again until other code resets it.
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
      // The next due time counts from now, so missed ticks merge into one: with a period of 10,
      // due at 100 and served at 135, the timer is next due at 145.
      if (remove & PM_REMOVE) t.dueMs = now + t.elapse;
      f.got = true;
      return f;
    }
    // Keeps the shortest wait among matching timers, capped so that it fits an int. With no such
    // timer -1 remains, which WaitWake takes as forever.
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
  // Sent after the lock is released, since the receiver may need it. The record is on this stack
  // frame, so the call has to be one that waits for the handler.
  SendMessageA(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
}

bool ActivatableLocked(const Wnd& w) {
  return !w.destroyed && !w.destroying && w.visible && !(w.style & WS_CHILD) && !w.messageOnly &&
         !(w.exStyle & WS_EX_NOACTIVATE) && w.enabled;
}

// Runs at thread exit. State is changed under the lock, while the handles to unpublish and the X
// windows to destroy are collected and dealt with after it is released.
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
        // The purge must come before the erase, which may free the window that w refers to.
        PurgeWindowLocked(w);
        if (S().active == w.h) S().active = nullptr;
        if (w.xwin) xwins.push_back(w.xwin);
        unpublish.push_back(w.h);
        it = S().windows.erase(it);
      } else {
        ++it;
      }
    }
    // Requests still queued are finished with 0; otherwise their senders, in this process or
    // another, would go on waiting for a thread that no longer exists.
    for (auto& item : q->sent) {
      item->done = true;
      item->result = 0;
      if (item->sender) WakeLocked(item->sender);
      if (item->replyFd >= 0) IpcReply(item->replyFd, 0);
    }
    q->sent.clear();
    q->dead = true;
    // Once the queue is off the map under the lock, QueueOfLocked can no longer hand it out, and
    // it can be deleted below.
    S().queues.erase(q->tid);
  }
  for (HWND h : unpublish) IpcUnpublish(h);
  for (unsigned long x : xwins) X11Destroy(x);
  close(q->wakeFd);
  delete q;
  q = nullptr;
}

std::mutex& Mu() { return S().mu; }

// Windows marked destroyed count as missing. The shared pointer keeps the object alive after the
// lock is released, but its fields still need the lock.
std::shared_ptr<Wnd> FindLocked(HWND h) {
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  if (it == S().windows.end() || it->second->destroyed) return nullptr;
  return it->second;
}

DWORD CurrentTid() {
  static thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

// Cut to 32 bits, the value wraps after about 49.7 days, so compare times by unsigned subtraction.
DWORD NowMs() { return static_cast<DWORD>(MonoMs()); }

// Creates the queue on a thread's first call. That path locks Mu, so do not call this with the
// lock held.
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

// The pointer may be used only while Mu stays held, because the owning thread deletes its queue
// when it ends.
Queue* QueueOfLocked(DWORD tid) {
  auto it = S().queues.find(tid);
  return it == S().queues.end() ? nullptr : it->second;
}

// An eventfd takes writes of eight bytes, and several wakes add up to one readable state. A null
// queue is ignored.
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
  // The acknowledgement, 1 or 0 as a 64-bit value, is written even when the post fails, so the
  // other side learns the outcome either way.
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

// Needs Mu held. Finds presses whose waiting time passed delayMs since the last check. With
// sinceMs 1000, now 1100 and delay 500, a press from 550 has waited 550 and is reported; at 1200,
// with sinceMs 1100, it is not reported again. Unsigned differences also hold across the clock's
// wrap.
std::vector<StalePress> StaleInputLocked(DWORD sinceMs, DWORD now, DWORD delayMs) {
  std::vector<StalePress> stale;
  const DWORD interval = now - sinceMs;
  for (auto& kv : S().queues) {
    // Starts from the state of the messages already retrieved and replays the queued Control
    // changes, so each press carries the state it was made with.
    bool ctrl = (kv.second->keys[VK_CONTROL] & 0x80) != 0;
    for (const MSG& m : kv.second->input) {
      const bool key = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP ||
                       m.message == WM_SYSKEYUP;
      const WPARAM vk = m.wParam & 0xFF;
      if (key && (vk == VK_CONTROL || vk == VK_LCONTROL || vk == VK_RCONTROL))
        ctrl = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
      const bool press = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_LBUTTONDOWN ||
                         m.message == WM_RBUTTONDOWN || m.message == WM_MBUTTONDOWN || m.message == WM_XBUTTONDOWN;
      const DWORD waited = now - m.time;
      if (press && waited >= delayMs && waited - delayMs < interval) stale.push_back({m, ctrl});
    }
  }
  return stale;
}

void EnqueueSent(const std::shared_ptr<SentItem>& item) {
  std::unique_lock<std::mutex> lk(Mu());
  auto w = FindLocked(item->hwnd);
  if (!w || w->q->dead) {
    // The lock is dropped before the reply is written, so that no other thread waits on this I/O.
    // A remote sender gets 0 at once when the target is gone.
    lk.unlock();
    if (item->replyFd >= 0) IpcReply(item->replyFd, 0);
    return;
  }
  w->q->sent.push_back(item);
  WakeLocked(w->q);
}

// Serves items in order until none are left. A procedure that pumps messages itself enters here
// again and takes the next items, which is why each is removed before it runs.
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
      // The result and the done mark are set under the same lock as the wake, so a sender that
      // wakes and locks finds both.
      item->result = r;
      item->done = true;
      if (item->sender) WakeLocked(item->sender);
      fd = item->replyFd;
      // Taking the descriptor out of the item ensures that the reply is sent only once.
      item->replyFd = -1;
    }
    if (fd >= 0) IpcReply(fd, r, item.get());
  }
}

// Calls FindLocked, so Mu must be held. Message-only windows, the desktop shell itself and
// ordinary children are not published.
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
  // The highest creation value comes first.
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->created > b->created; });
  std::vector<HWND> out;
  for (auto& w : v) out.push_back(w->h);
  return out;
}

std::vector<HWND> ShellNotified() {
  // LocalTopLevel locks by itself, so it must be called before the lock below. The two scans are
  // separate, and windows can change in between.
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

// Gives the distance from the outer edge to the client area. A sizable window with a caption gets
// 8 on three sides and 31 on top; WS_EX_CLIENTEDGE makes that 10 and 33.
void FrameInsets(DWORD style, DWORD exStyle, RECT* in) {
  *in = RECT{0, 0, 0, 0};
  int b = 0;
  // The widest frame wins. WS_CAPTION contains the WS_BORDER bit, so the caption tests compare the
  // whole mask; a plain border would otherwise pass for a caption.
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
    // Activating the window that is already active does nothing, which also ends loops when a
    // handler activates it again.
    if (old == h) return;
    if (h) {
      auto w = FindLocked(h);
      if (!w) return;
    }
    // The state changes before any message goes out, so handlers that ask for the active window
    // see the new one.
    S().active = h;
    if (h) {
      auto& order = S().activationOrder;
      order.erase(std::remove(order.begin(), order.end(), h), order.end());
      // The most recently activated window is last and appears only once; ClearActiveIf relies on
      // this order.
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
    // Focus is dropped only when the whole process loses activation, and it is cleared before
    // WM_KILLFOCUS so that the handler finds no focus window.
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

// The active window is going away (hidden, minimized, destroyed): the most recently active other
// window takes over, on X with the input focus as well, so that the process is not deactivated
// (a full-screen program ends on that). Called before the window leaves the X screen: the focus
// moves first and the server's revert to the root on the unmap never comes.
void ClearActiveIf(HWND h, bool fromX) {
  HWND next = nullptr;
  std::shared_ptr<Wnd> nextWnd;
  {
    std::lock_guard<std::mutex> lk(Mu());
    if (S().active != h) return;
    // When fromX is set no successor is sought, next stays null and SetActive deactivates the
    // process.
    if (!fromX) {
      auto& order = S().activationOrder;
      // Searches from the newest entry backwards and skips windows that are hidden, disabled or
      // otherwise cannot be activated.
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (*it == h) continue;
        auto w = FindLocked(*it);
        if (w && ActivatableLocked(*w)) {
          next = *it;
          nextWnd = w;
          break;
        }
      }
    }
  }
  // Runs without the lock; nextWnd keeps the window object alive meanwhile.
  if (nextWnd && X11Active()) X11FocusViewable(*nextWnd);
  SetActive(next, fromX);
}

}  // namespace win
}  // namespace Platform
