// Shared state of the window and message stand-in. Platform-internal: not for product code.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <deque>
#include <map>

#include "Windows/WinWindows.h"

// GetLastError of a post (PostMessage, SendNotifyMessage) to another process's window whose
// parameters would have to carry a pointer.
#define ERROR_MESSAGE_SYNC_ONLY 1159L

namespace Platform {
namespace win {

struct Queue;

// A message sent to a window owned by another thread or process; the owner replies.
struct SentItem {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
  bool notify = false;      // SendNotifyMessage: nobody waits
  Queue* sender = nullptr;  // woken when done (same process)
  int replyFd = -1;         // another process waits on this connection
  // A message from another process: the data its pointer parameter names, and whether the
  // buffer (WM_GETTEXT) goes back with the reply.
  std::string data;
  bool textOut = false;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  uint64_t dueMs;
};

struct Queue {
  DWORD tid = 0;
  int wakeFd = -1;  // eventfd: written whenever something arrives
  std::deque<MSG> posted;
  std::deque<MSG> input;
  std::deque<std::shared_ptr<SentItem>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  BYTE keys[256] = {};  // 0x80 down, 0x01 toggled
  DWORD lastTime = 0;
  DWORD lastPos = 0;
  int inSend = 0;  // depth of messages from other threads being served
  bool dead = false;
};

struct Class {
  std::string name;
  ATOM atom = 0;
  WNDCLASSEXA wc{};
  std::string menuName;
};

struct Wnd {
  HWND h = nullptr;
  DWORD tid = 0;
  Queue* q = nullptr;
  std::shared_ptr<Class> cls;
  std::string title;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  HINSTANCE inst = nullptr;
  HWND parent = nullptr;  // parent (WS_CHILD) or owner
  bool messageOnly = false;
  std::vector<BYTE> extra;
  int x = 0, y = 0, cx = 0, cy = 0;  // window rect, relative to the parent's client area
  RECT normal{};                     // restore rect while maximized
  bool visible = false;
  bool enabled = true;
  bool destroying = false;
  bool destroyed = false;
  bool needsPaint = false;
  uint64_t created = 0;
  BYTE alpha = 255;
  unsigned long xwin = 0;  // X11 window, 0 headless
  // The X screen of a top-level X window and that screen's origin on the virtual desktop.
  int xscreen = -1;
  int xox = 0, xoy = 0;
  bool wantFocus = false;
  bool xdesktop = false;  // an X window of the desktop type (a child of the desktop shell)
  // The parent handle is the id of another client's X window (a screensaver host's preview window).
  bool foreignParent = false;
};

// Posted by the X thread when a foreign parent's X window is gone: the window is destroyed on its
// own thread, as Windows destroys the children of a destroyed window.
constexpr UINT kForeignParentGone = 0x0398;

// The one lock over windows, classes and queues. Window procedures never run under it.
std::mutex& Mu();
std::shared_ptr<Wnd> FindLocked(HWND h);
Queue* MyQueue();  // creates the caller's queue on first use
Queue* QueueOfLocked(DWORD tid);
void WakeLocked(Queue* q);
DWORD CurrentTid();
DWORD NowMs();
// Delivery from the X11 and IPC threads.
// ackFd >= 0: the 8-byte result goes to it before the owner can see the message, so a sender in
// another process learns the outcome even when the owner exits at once.
bool PostToWindow(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool asInput, int ackFd = -1);
void EnqueueSent(const std::shared_ptr<SentItem>& item);  // hwnd must be local; replies 0 when gone
// Key and button presses still unread in their queue whose wait reached delayMs after the check
// at sinceMs and by now, oldest first: checks that follow one another return each press once.
// Each comes with whether a Ctrl key was down at it: the queue's key state as the thread last
// took it, carried through the key messages still queued before the press.
struct StalePress {
  MSG msg;
  bool ctrlDown;
};
std::vector<StalePress> StaleInputLocked(DWORD sinceMs, DWORD now, DWORD delayMs);
// Sends on the owner thread, queues without waiting on another.
void Deliver(HWND h, UINT msg, WPARAM wp, LPARAM lp);
void SetActive(HWND h, bool fromX);     // activation change with its messages
void ClearActiveIf(HWND h, bool fromX);
HWND ActiveWindow();
void NoteInput(UINT msg, WPARAM wp);    // async key state and last-input time
void Republish(const Wnd& w);           // directory entry after a title or visibility change
int CurrentCursorShape();                      // 0 hidden, else the system cursor number
void SetMonitorPowerLevel(int level);   // SC_MONITORPOWER's lParam: -1 on, 1 low power, 2 off
// Top-level windows of this process, newest first.
std::vector<HWND> LocalTopLevel();
// Those and the windows embedded in the desktop shell (the wallpaper): what the shell's own
// notifications reach ("TaskbarCreated", a new desktop picture, WM_DISPLAYCHANGE).
std::vector<HWND> ShellNotified();
void FrameInsets(DWORD style, DWORD exStyle, RECT* insets);

// Window directory and cross-process delivery (WinWindowIpc.cpp).
struct RemoteWnd {
  HWND h;
  int pid;
  HWND parent;
  bool visible;
  uint64_t created;
  std::string cls;
  std::string title;
};
void IpcPublish(const Wnd& w);
void IpcUnpublish(HWND h);
bool IpcIsLocal(HWND h);
std::vector<RemoteWnd> IpcListRemote();
bool IpcFindRemote(HWND h, RemoteWnd* out);
bool IpcPost(const RemoteWnd& target, UINT msg, WPARAM wp, LPARAM lp);
// Returns false on failure or timeout; serves messages sent to this thread meanwhile.
bool IpcSend(const RemoteWnd& target, UINT msg, WPARAM wp, LPARAM lp, int timeoutMs, LRESULT* result);
void IpcReply(int fd, LRESULT result, const SentItem* item = nullptr);
void ServeSentMessages(Queue* q);  // one pass over q->sent, outside the lock

// System window classes and the desktop shell (WinDesktopShell.cpp).
void EnsureSystemClasses();
// Makes the process's "Progman" window when className names it and a display is there.
void EnsureDesktopShell(LPCSTR className);
bool IsDesktopShell(const Wnd& w);  // Progman, WorkerW, SHELLDLL_DefView: virtual, never published
// Adds a desktop-type window to those told about other programs' desktop windows (watched from the
// first call on, on a connection of its own).
void WatchForeignDesktops(HWND desktopWindow);

// Desktop composition (WinVersionInfo.cpp): the switch that dwmapi.dll's ordinal 102 gives.
HRESULT SwitchComposition(bool on);

// The desktop's picture and colour (WinDesktopPicture.cpp). The root window's background shows the
// picture that the "WallPaper" text names, else the desktop colour.
// Called by the tray's watch when the root's _XROOTPMAP_ID names another pixmap: false when this
// process put that pixmap there itself.
bool IsOwnDesktopPicture(unsigned long pixmap);
BOOL GetDesktopWallpaper(char* buffer, UINT size);
BOOL SetDesktopWallpaper(const char* path, bool sendChange);

// X11 back end (WinWindowX11.cpp). All of these are no-ops headless.
bool X11Active();
void X11Create(Wnd& w);
void X11Destroy(unsigned long xwin);
void X11Show(const Wnd& w, bool show, bool activate);
void X11Configure(const Wnd& w);
void X11SetTitle(const Wnd& w);
void X11SetOpacity(const Wnd& w);
void X11Focus(const Wnd& w);
// The input focus to the window where it is viewable, without raising it.
void X11FocusViewable(const Wnd& w);
void X11ApplyCursor();
bool X11PointerPos(POINT* pt);
bool X11WarpPointer(int x, int y);
bool X11AsyncKey(int vk, bool* down);
bool X11IdleMs(DWORD* idle);
// Keeps the X server's own screen saver from starting (and ends a running one); false without
// the extension.
bool X11SuspendServerSaver(bool suspend);
bool X11ForegroundForeign();
struct MonitorRect {
  RECT rc;  // on the virtual desktop: X screens after the default one lie to its right
  bool primary;
  std::string name;
  int screen = -1;        // X screen, -1 headless
  int ox = 0, oy = 0;     // that screen's origin on the virtual desktop
  unsigned long output = 0;  // its first XRandR output, 0 when it has none
};
std::vector<MonitorRect> X11Monitors();
// The "EDID" property of an XRandR output (false headless, or when the output has none).
bool X11OutputEdid(unsigned long output, std::vector<unsigned char>* edid);
// A tray balloon as a desktop notification (WinDesktopNotify.cpp), sent where a session bus is;
// returns at once.
void SendDesktopNotification(const std::string& title, const std::string& text, UINT timeoutMs);
// Until the notifications on their way have been sent, at most limitMs (ExitProcess).
void WaitDesktopNotifications(DWORD limitMs);
WCHAR X11CharForScan(BYTE scan, bool shift);
// The buttons of a message box type, left to right (those of MB_OK for an unknown type); returns how
// many. *def: the index of the default button (MB_DEFBUTTONn, the first when out of range).
int MessageBoxButtons(UINT uType, int ids[3], int* def);
// Message boxes (WinMessageBoxX11.cpp). While a thread is between X11ModalBegin and X11ModalEnd, X
// input for its windows is dropped; X11ModalEnd returns once input the server sent before it has been
// read (and dropped). X11ModalDialog registers an open dialog window, so focus moving to it is no
// deactivation of the process. Calls nest.
void X11ModalBegin(DWORD tid);
void X11ModalDialog(unsigned long dialog, bool open);
void X11ModalEnd(DWORD tid);
bool X11IsOwnWindow(unsigned long xwin);
// Passes a button message of a desktop-type window (WM_[LMR]BUTTON*, the wheels) on to the root
// window, as the X event it came from, for the window manager; false when w is no desktop window
// or the event is not known.
bool X11ForwardDesktopClick(const Wnd& w, UINT msg);
// The client size of an X window on the display that is not one of ours; false headless or when
// no such window exists.
bool X11ForeignSize(unsigned long xwin, int* cx, int* cy);
// A foreign window's place on the desktop (its X screen's origin added).
bool X11ForeignRect(unsigned long xwin, RECT* rc);
// Puts w x h pixels (0x00RRGGBB, top row first) at (x, y) of an X window; false headless.
bool X11PutPixels(unsigned long xwin, int x, int y, int w, int h, const uint32_t* rgb);
// Shows a modal message box on its own X connection and waits for its answer, serving messages sent
// to the calling thread meanwhile; false (no answer) when no dialog can be shown.
bool X11MessageBox(HWND owner, const char* text, const char* caption, UINT type, int* answer);

// Screen-saver and power state with a display (WinSystem.cpp uses them).
bool X11ScreenSaver(BOOL* active, int* timeout);
bool X11Dpms(BOOL* enabled, int* standby, int* suspend, int* off, int* level);
bool X11ForceDpms(int level);
void X11ResetScreenSaver();
// A handle to the display's power device ("\\\\.\\LCD"), which GetDevicePowerState reads.
HANDLE OpenDisplayPowerDevice();
bool DisplayRequired();                 // ES_CONTINUOUS | ES_DISPLAY_REQUIRED in force
void MonitorPowerObserved(bool on);     // the X thread saw DPMS change

}  // namespace win
}  // namespace Platform
