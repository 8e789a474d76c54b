// The notification area over the freedesktop system-tray protocol, and popup menus over Xlib.
#include "Windows/WinShell.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "Windows/Utf8.h"
#include "Windows/WinRegistry.h"
#include "Windows/WinSystem.h"
#include "Windows/WinWindows.h"
#include "Windows/WinX11.h"
#include "Windows/WindowInternal.h"

using namespace Platform::win;

namespace {

// Keeps a table of tray icons and a set of live popup menus behind the Windows calls. Icon calls
// and a detached thread share one X connection: calls change the table and dock icon windows,
// while the thread turns X events into posted window messages, docks the icons again when a tray
// host appears and watches the desktop picture. EnsureTray must have opened that connection before
// the drawing and docking helpers run. Menus use a separate lock and, with a display, a fresh
// connection for each menu shown; otherwise a settable chooser picks the item.
const long kDock = 0, kBeginMessage = 1;

// One table entry: the record that TrayIcons copies out, and the X window that shows it. xwin
// stays 0 for an icon added without a display, so X calls on an entry test it first.
struct Icon {
  Platform::TrayIconRecord rec;
  Window xwin = 0;
};

// Guards the icon table and the balloon counter. It is not recursive: the functions ending in
// Locked expect it held and must not take it again.
std::mutex g_trayMu;
// Keyed by window and uID together, so two windows may use the same uID. The map is allocated once
// and not destroyed at exit, because the detached tray thread may still be walking it then.
std::map<std::pair<HWND, UINT>, Icon>& Icons() {
  static auto* m = new std::map<std::pair<HWND, UINT>, Icon>();
  return *m;
}

// The tray's own X connection and its event thread (docking, clicks, managers that appear).
Display* g_tray = nullptr;
int g_trayScreen = 0;
Atom a_selection, a_opcode, a_messageData, a_manager, a_xembedInfo, a_rootPixmap;
// Raised before each balloon, so the first one sent has id 1.
long g_balloonId = 0;

// An empty result means that no main display is open; callers then give up on X.
std::string DisplayName() {
  Display* main = static_cast<Display*>(Platform::GetX11Display());
  return main ? DisplayString(main) : std::string();
}

// The tray host is whoever owns the screen's tray selection; 0 means no host or no connection. It
// is asked anew each time because hosts come and go.
Window TrayManager() { return g_tray ? XGetSelectionOwner(g_tray, a_selection) : 0; }

// Only queues the event, so the caller has to flush. With format 32 Xlib takes the data as longs,
// even where a long has 64 bits. The meaning of d2 to d4 depends on the opcode: the icon window
// for a dock; timeout, length and id for a balloon.
void SendOpcode(Window manager, long opcode, long d2, long d3, long d4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = manager;
  e.xclient.message_type = a_opcode;
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = opcode;
  e.xclient.data.l[2] = d2;
  e.xclient.data.l[3] = d3;
  e.xclient.data.l[4] = d4;
  XSendEvent(g_tray, manager, False, NoEventMask, &e);
}

// Caller holds g_trayMu.
bool DockLocked(Icon& icon) {
  Window manager = TrayManager();
  // False tells that nobody was asked. True means only that the request was sent; docked is set
  // later, when the ReparentNotify arrives.
  if (!manager) return false;
  SendOpcode(manager, kDock, static_cast<long>(icon.xwin), 0, 0);
  XFlush(g_tray);
  return true;
}

// Scales the picture to the window's present size, since the tray may resize it. At 22 by 22 the
// wall starts at (5, 11) and is 11 by 8, and the roof runs through (3, 11), (11, 3) and (18, 11).
void Draw(Window w) {
  XWindowAttributes wa;
  if (!XGetWindowAttributes(g_tray, w, &wa)) return;
  GC gc = XCreateGC(g_tray, w, 0, nullptr);
  const int cw = wa.width, ch = wa.height;
  XSetForeground(g_tray, gc, 0x2E5E93);
  XFillRectangle(g_tray, w, gc, 0, 0, cw, ch);
  // A house under its roof.
  XSetForeground(g_tray, gc, 0xF0E6C8);
  XFillRectangle(g_tray, w, gc, cw / 4, ch / 2, cw / 2, ch * 3 / 8);
  XPoint roof[3] = {{static_cast<short>(cw / 6), static_cast<short>(ch / 2)},
                    {static_cast<short>(cw / 2), static_cast<short>(ch / 6)},
                    {static_cast<short>(cw * 5 / 6), static_cast<short>(ch / 2)}};
  XSetForeground(g_tray, gc, 0xA0342A);
  XFillPolygon(g_tray, w, gc, roof, 3, Convex, CoordModeOrigin);
  XFreeGC(g_tray, gc);
}

// The message number comes from registering the name, so a window that registered the same string
// recognises it.
void TaskbarCreated() {
  const UINT msg = RegisterWindowMessageA("TaskbarCreated");
  for (HWND h : ShellNotified()) PostToWindow(h, msg, 0, 0, false);
}

// The desktop picture is the root window's background pixmap (_XROOTPMAP_ID, set by the programs
// that draw the desktop's background); the registry's "WallPaper" of "Control Panel\Desktop" names it,
// and a new one is announced as Windows does, with WM_SETTINGCHANGE (SPI_SETDESKWALLPAPER).
std::string g_rootPicture;

// False means that the request itself failed. A root window without the property gives true with
// empty text, which is how a removed picture is told from an error.
bool ReadRootPicture(std::string* out) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  out->clear();
  if (XGetWindowProperty(g_tray, RootWindow(g_tray, g_trayScreen), a_rootPixmap, 0, 1, False, XA_PIXMAP, &type,
                         &format, &n, &after, &data) != Success)
    return false;
  if (data && n == 1 && format == 32) {
    char text[64];
    // Format 32 data arrives as unsigned long, hence the cast. Pixmap 0x1a00003 becomes
    // "x11-root-pixmap:0x1a00003", the form that RootPictureChanged parses again.
    std::snprintf(text, sizeof text, "x11-root-pixmap:0x%lx", *reinterpret_cast<unsigned long*>(data));
    *out = text;
  }
  if (data) XFree(data);
  return true;
}

void RecordRootPicture(const std::string& picture) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  // The size counts the terminating zero, as REG_SZ data should.
  RegSetValueExA(key, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(picture.c_str()),
                 static_cast<DWORD>(picture.size() + 1));
  RegCloseKey(key);
}

void RootPictureChanged() {
  std::string now;
  // The property can be written again with the same value; only a different picture goes on to be
  // recorded and announced.
  if (!ReadRootPicture(&now) || now == g_rootPicture) return;
  // Stored before the check for an own picture, so that one also becomes the value later changes
  // are compared with.
  g_rootPicture = now;
  // A picture this process set through SystemParametersInfo is recorded and announced there.
  const unsigned long pixmap = now.empty() ? 0 : std::strtoul(now.c_str() + now.find("0x") + 2, nullptr, 16);
  if (IsOwnDesktopPicture(pixmap)) return;
  RecordRootPicture(now);
  for (HWND h : ShellNotified()) PostToWindow(h, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0, false);
}

// Runs until the connection is lost. Each round takes the waiting events, handles them and then
// sleeps in poll.
void TrayThread() {
  const int fd = ConnectionNumber(g_tray);
  while (!Platform::X11ConnectionLost()) {
    std::vector<XEvent> events;
    {
      // Events are only collected under the lock and handled after its release, because the
      // handlers below take the same lock themselves.
      std::lock_guard<std::mutex> lk(g_trayMu);
      while (XPending(g_tray)) {
        XEvent e;
        XNextEvent(g_tray, &e);
        events.push_back(e);
      }
    }
    for (XEvent& e : events) {
      if (e.type == PropertyNotify && e.xproperty.atom == a_rootPixmap) {
        RootPictureChanged();
        continue;
      }
      // MANAGER messages announce owners of other selections too; the second data word names the
      // selection, and only the tray's counts here.
      if (e.type == ClientMessage && e.xclient.message_type == a_manager &&
          static_cast<Atom>(e.xclient.data.l[1]) == a_selection) {
        // A tray host appeared: our icons go to it, and the windows learn that the taskbar is new.
        {
          std::lock_guard<std::mutex> lk(g_trayMu);
          for (auto& kv : Icons()) DockLocked(kv.second);
        }
        // Called after the lock is released, so that posting to the windows does not hold up
        // Shell_NotifyIconA.
        TaskbarCreated();
        continue;
      }
      std::lock_guard<std::mutex> lk(g_trayMu);
      for (auto& kv : Icons()) {
        Icon& icon = kv.second;
        if (e.xany.window != icon.xwin) continue;
        // A count of 0 marks the last Expose of a series, so one redraw serves them all.
        if (e.type == Expose && e.xexpose.count == 0) Draw(icon.xwin);
        if (e.type == ReparentNotify) {
          // Docking shows itself as a change of parent: any parent other than the root is taken
          // for the tray's.
          icon.rec.docked = e.xreparent.parent != RootWindow(g_tray, g_trayScreen);
          // An ended tray gives its icons back to the root: not left there as a stray square.
          if (!icon.rec.docked) {
            XUnmapWindow(g_tray, icon.xwin);
            XFlush(g_tray);
          }
        }
        // Buttons 4 and up, such as the wheel, are not passed on. Buttons 1 to 3 index the tables
        // from 0: pressing button 3 picks down[2], WM_RBUTTONDOWN.
        if ((e.type == ButtonPress || e.type == ButtonRelease) && e.xbutton.button >= 1 && e.xbutton.button <= 3) {
          static const UINT down[3] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
          static const UINT up[3] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
          const UINT m = (e.type == ButtonPress ? down : up)[e.xbutton.button - 1];
          // The icon's uID travels as wParam and the mouse message as lParam, so one callback
          // message can serve several icons.
          PostToWindow(icon.rec.hWnd, icon.rec.uCallbackMessage, icon.rec.uID, m, false);
        }
      }
    }
    pollfd p{fd, POLLIN, 0};
    // The timeout matters: a call on another thread may already have read events from the socket
    // into Xlib's queue, where poll cannot see them. It also bounds how late a lost connection is
    // noticed.
    poll(&p, 1, 200);
  }
}

// Opens the tray connection at the first call; later calls only report its state. The attempt is
// made once, so if it fails g_tray stays null and each later call returns false.
bool EnsureTray() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string name = DisplayName();
    if (name.empty()) return;
    Display* d = static_cast<Display*>(Platform::OpenX11Connection(name.c_str()));
    if (!d) return;
    g_trayScreen = DefaultScreen(d);
    const std::string sel = "_NET_SYSTEM_TRAY_S" + std::to_string(g_trayScreen);
    a_selection = XInternAtom(d, sel.c_str(), False);
    a_opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    a_messageData = XInternAtom(d, "_NET_SYSTEM_TRAY_MESSAGE_DATA", False);
    a_manager = XInternAtom(d, "MANAGER", False);
    a_xembedInfo = XInternAtom(d, "_XEMBED_INFO", False);
    a_rootPixmap = XInternAtom(d, "_XROOTPMAP_ID", False);
    // StructureNotifyMask on the root brings the MANAGER announcements, PropertyChangeMask the
    // changes of _XROOTPMAP_ID.
    XSelectInput(d, RootWindow(d, g_trayScreen), StructureNotifyMask | PropertyChangeMask);
    XFlush(d);
    // Published once the atoms and the screen are set, but before the picture is read, since
    // ReadRootPicture works through g_tray.
    g_tray = d;
    // The picture at start is the one the wallpaper compares with later.
    if (ReadRootPicture(&g_rootPicture) && !g_rootPicture.empty()) RecordRootPicture(g_rootPicture);
    // Started last, so the thread finds the atoms, the connection and the first picture in place.
    std::thread(TrayThread).detach();
  });
  // A lost connection is never used again: the icons are gone with the display.
  return g_tray != nullptr && !Platform::X11ConnectionLost();
}

// Caller holds g_trayMu.
void BalloonLocked(Icon& icon) {
  Window manager = TrayManager();
  // Without a host, or for an icon that has no window, nothing is sent; the balloon remains in the
  // record.
  if (!manager || !icon.xwin) return;
  const std::string text =
      icon.rec.balloonTitle.empty() ? icon.rec.balloonText : icon.rec.balloonTitle + "\n" + icon.rec.balloonText;
  const long id = ++g_balloonId;
  // Announces the timeout, the length in bytes and the id first, so the host knows when the text
  // is complete.
  SendOpcode(manager, kBeginMessage, static_cast<long>(icon.rec.balloonTimeout),
             static_cast<long>(text.size()), id);
  // A format 8 client message carries 20 bytes, so the text goes out in pieces: 45 bytes take
  // three messages of 20, 20 and 5. The last copy is cut to what remains, and the event was zeroed
  // beforehand.
  for (size_t at = 0; at < text.size(); at += 20) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = icon.xwin;
    e.xclient.message_type = a_messageData;
    e.xclient.format = 8;
    std::memcpy(e.xclient.data.b, text.data() + at, std::min<size_t>(20, text.size() - at));
    XSendEvent(g_tray, manager, False, StructureNotifyMask, &e);
  }
  XFlush(g_tray);
}

// The record keeps what the tray shows: UTF-8.
std::string Field(const char* text, size_t size) { return Platform::AnsiToUtf8(std::string(text, strnlen(text, size))); }

// Changes only the fields whose flags are set, so NIM_MODIFY leaves the others as they were.
// *balloon tells the caller whether there is a new balloon to send.
void Update(Platform::TrayIconRecord& rec, const NOTIFYICONDATAA& data, bool* balloon) {
  if (data.uFlags & NIF_MESSAGE) rec.uCallbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_TIP) rec.tip = Field(data.szTip, sizeof(data.szTip));
  *balloon = false;
  // Empty szInfo shows nothing: the last balloon's text and the count stay as they are.
  if ((data.uFlags & NIF_INFO) && data.szInfo[0]) {
    rec.balloonTitle = Field(data.szInfoTitle, sizeof(data.szInfoTitle));
    rec.balloonText = Field(data.szInfo, sizeof(data.szInfo));
    rec.balloonTimeout = data.uTimeout;
    ++rec.balloons;
    *balloon = true;
  }
}

// ---- menus ----

struct Menu {
  std::vector<Platform::PopupMenuItem> items;
};

// Guards the menu set, the items in it, the chooser and the last menu.
std::mutex g_menuMu;
// The live menus. A handle is the pointer itself, and it is looked up here before it is followed,
// so an unknown or destroyed one makes the call fail.
std::set<Menu*>& Menus() {
  static auto* s = new std::set<Menu*>();
  return *s;
}
std::function<UINT_PTR(const std::vector<Platform::PopupMenuItem>&)> g_chooser;
std::vector<Platform::PopupMenuItem> g_lastMenu;

// Shared by drawing, mouse, keyboard and the headless chooser, so they agree on which items can be
// chosen.
bool Selectable(const Platform::PopupMenuItem& it) { return !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

// Runs the menu on a connection of its own; the chosen identifier or 0.
UINT_PTR RunXMenu(const std::vector<Platform::PopupMenuItem>& items, int x, int y, UINT flags) {
  const std::string name = DisplayName();
  Display* d = name.empty() ? nullptr : static_cast<Display*>(Platform::OpenX11Connection(name.c_str()));
  if (!d) return 0;
  const int screen = DefaultScreen(d);
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  // Without the font, fixed measures stand in: rows are then 10 + 3 + 8 = 21 pixels high and the
  // width stays 120.
  const int ascent = font ? font->ascent : 10, descent = font ? font->descent : 3;
  const int rowH = ascent + descent + 8, sepH = 7, pad = 22;
  int width = 120, height = 4;
  std::vector<int> tops;
  for (const auto& it : items) {
    tops.push_back(height);
    height += (it.flags & MF_SEPARATOR) ? sepH : rowH;
    if (font && !(it.flags & MF_SEPARATOR))
      width = std::max(width, XTextWidth(font, it.text.c_str(), static_cast<int>(it.text.size())) + 2 * pad);
  }
  height += 4;
  if (flags & TPM_RIGHTALIGN) x -= width;
  else if (flags & TPM_CENTERALIGN) x -= width / 2;
  const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
  // A menu that would pass the bottom edge opens upwards from the point: at y 1060 with height 57
  // on a 1080 screen it starts at 1003.
  if (y + height > sh) y -= height;
  // The outer max wins, so a menu larger than the screen starts at 0 and is cut at the far side.
  x = std::max(0, std::min(x, sw - width));
  y = std::max(0, std::min(y, sh - height));
  XSetWindowAttributes a{};
  // Keeps the window manager from placing or framing the menu.
  a.override_redirect = True;
  a.background_pixel = 0xF2F2F2;
  a.border_pixel = 0x808080;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
  Window w = XCreateWindow(d, RootWindow(d, screen), x, y, width, height, 1, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
  XStoreName(d, w, "menu");
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  if (font) XSetFont(d, gc, font->fid);
  // The grab succeeds once the window is viewable.
  for (int i = 0; i < 50; ++i) {
    // With owner_events False the grabbed events are reported relative to w, so a click outside
    // has negative coordinates or ones past the size. The dismissal test depends on this.
    if (XGrabPointer(d, w, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
      break;
    XSync(d, False);
    usleep(10000);
  }
  XGrabKeyboard(d, w, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  int hot = -1;
  // Gives the index of the item under the point, or -1 in the margins and outside. It returns
  // separators and disabled items as well, so callers still ask Selectable.
  auto itemAt = [&](int px, int py) {
    if (px < 0 || px >= width) return -1;
    for (size_t i = 0; i < items.size(); ++i) {
      const int h = (items[i].flags & MF_SEPARATOR) ? sepH : rowH;
      if (py >= tops[i] && py < tops[i] + h) return static_cast<int>(i);
    }
    return -1;
  };
  // Repaints the whole menu from hot; changing the highlight means setting hot and calling this.
  auto draw = [&] {
    XSetForeground(d, gc, 0xF2F2F2);
    XFillRectangle(d, w, gc, 0, 0, width, height);
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& it = items[i];
      if (it.flags & MF_SEPARATOR) {
        XSetForeground(d, gc, 0xB0B0B0);
        XDrawLine(d, w, gc, 4, tops[i] + sepH / 2, width - 5, tops[i] + sepH / 2);
        continue;
      }
      const bool lit = static_cast<int>(i) == hot && Selectable(it);
      if (lit) {
        XSetForeground(d, gc, 0x3874D8);
        XFillRectangle(d, w, gc, 2, tops[i], width - 4, rowH);
      }
      XSetForeground(d, gc, !Selectable(it) ? 0x909090 : lit ? 0xFFFFFF : 0x000000);
      const int base = tops[i] + 4 + ascent;
      if (it.flags & MF_CHECKED) {
        XDrawLine(d, w, gc, 6, base - ascent / 2, 9, base - 1);
        XDrawLine(d, w, gc, 9, base - 1, 15, base - ascent + 1);
      }
      XDrawString(d, w, gc, pad, base, it.text.c_str(), static_cast<int>(it.text.size()));
    }
  };
  // Steps to the next selectable item and wraps round. Adding the size keeps the remainder from
  // going negative: from 0 upwards in four items, (0 - 1 + 4) % 4 = 3. The loop is bounded by the
  // item count, so a menu with nothing selectable ends too, and an empty one never reaches the
  // division.
  auto move = [&](int step) {
    for (size_t n = 0; n < items.size(); ++n) {
      hot = (hot + step + static_cast<int>(items.size())) % static_cast<int>(items.size());
      if (Selectable(items[hot])) break;
    }
  };
  UINT_PTR chosen = 0;
  for (bool done = false; !done;) {
    // Waits on the connection, so that a lost one ends the menu with nothing chosen (no event
    // would come to a blind read).
    while (!Platform::X11ConnectionLost() && !XPending(d)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 100);
    }
    if (Platform::X11ConnectionLost()) break;
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case Expose:
        if (e.xexpose.count == 0) draw();
        break;
      case MotionNotify: {
        const int now = itemAt(e.xmotion.x, e.xmotion.y);
        // Pointer motion is frequent, so the menu is redrawn only when another item is reached.
        if (now != hot) {
          hot = now;
          draw();
        }
        break;
      }
      case ButtonPress:
        if (itemAt(e.xbutton.x, e.xbutton.y) < 0 &&
            !(e.xbutton.x >= 0 && e.xbutton.x < width && e.xbutton.y >= 0 && e.xbutton.y < height))
          done = true;  // a click elsewhere dismisses the menu
        break;
      // The choice falls on release, so pressing, dragging to an item and letting go works. A
      // release over a separator, a disabled item or a margin leaves the menu open.
      case ButtonRelease: {
        const int i = itemAt(e.xbutton.x, e.xbutton.y);
        if (i >= 0 && Selectable(items[i])) {
          chosen = items[i].id;
          done = true;
        }
        break;
      }
      case KeyPress: {
        const KeySym k = XLookupKeysym(&e.xkey, 0);
        if (k == XK_Escape) done = true;
        if (k == XK_Down) move(1);
        if (k == XK_Up) move(-1);
        // Checked again because the mouse can set hot to a separator or a disabled item, or to -1.
        if ((k == XK_Return || k == XK_KP_Enter) && hot >= 0 && Selectable(items[hot])) {
          chosen = items[hot].id;
          done = true;
        }
        draw();
        break;
      }
      default:
        break;
    }
  }
  XUngrabPointer(d, CurrentTime);
  XUngrabKeyboard(d, CurrentTime);
  XFreeGC(d, gc);
  if (font) XFreeFont(d, font);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return chosen;
}

}  // namespace

// Handles the desktop notification first, independent of the tray, then changes the icon table
// under the lock. Where X is in use, the icon's window follows the table entry.
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
  if (!lpData) return FALSE;
  // A balloon is also a desktop notification: few Linux trays show balloons, and one may be
  // needed most where no tray runs at all.
  if ((dwMessage == NIM_ADD || dwMessage == NIM_MODIFY) && (lpData->uFlags & NIF_INFO) && lpData->szInfo[0] &&
      IsWindow(lpData->hWnd))
    SendDesktopNotification(Field(lpData->szInfoTitle, sizeof(lpData->szInfoTitle)),
                            Field(lpData->szInfo, sizeof(lpData->szInfo)), lpData->uTimeout);
  const auto key = std::make_pair(lpData->hWnd, lpData->uID);
  // Evaluated before the lock is taken, as the first call opens the connection and starts the
  // thread. False selects the record-only path.
  const bool x = X11Active() && EnsureTray();
  std::lock_guard<std::mutex> lk(g_trayMu);
  auto it = Icons().find(key);
  switch (dwMessage) {
    case NIM_ADD: {
      // A second add of the same window and uID fails and leaves the first icon untouched; changes
      // go through NIM_MODIFY.
      if (it != Icons().end() || !IsWindow(lpData->hWnd)) return FALSE;
      Icon icon;
      icon.rec = Platform::TrayIconRecord{lpData->hWnd, lpData->uID, 0, "", "", "", 0, 0, false};
      bool balloon = false;
      Update(icon.rec, *lpData, &balloon);
      if (x) {
        // Checked before the window is created, so a refused add leaves neither a window nor an
        // entry behind.
        if (!TrayManager()) return FALSE;  // no notification area
        XSetWindowAttributes a{};
        a.background_pixel = 0x2E5E93;
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        icon.xwin = XCreateWindow(g_tray, RootWindow(g_tray, g_trayScreen), 0, 0, 22, 22, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
        // Longs, because Xlib expects them for format 32 properties.
        long info[2] = {0, 1};  // XEmbed version 0, mapped
        XChangeProperty(g_tray, icon.xwin, a_xembedInfo, a_xembedInfo, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(info), 2);
        XStoreName(g_tray, icon.xwin, icon.rec.tip.c_str());
        XSizeHints sh{};
        sh.flags = PMinSize | PBaseSize;
        sh.min_width = sh.min_height = sh.base_width = sh.base_height = 22;
        XSetWMNormalHints(g_tray, icon.xwin, &sh);
        DockLocked(icon);
      }
      // The lock has been held since the window was created, so the tray thread cannot handle the
      // icon's events before its entry exists.
      auto& stored = Icons()[key] = icon;
      if (balloon && x) BalloonLocked(stored);
      return TRUE;
    }
    case NIM_MODIFY: {
      if (it == Icons().end()) return FALSE;
      bool balloon = false;
      Update(it->second.rec, *lpData, &balloon);
      // An icon recorded without a display has no window to update; its record was changed above
      // all the same.
      if (x && it->second.xwin) {
        XStoreName(g_tray, it->second.xwin, it->second.rec.tip.c_str());
        if (balloon) BalloonLocked(it->second);
        XFlush(g_tray);
      }
      return TRUE;
    }
    case NIM_DELETE:
      if (it == Icons().end()) return FALSE;
      if (x && it->second.xwin) {
        // The window goes before the entry, which holds the only copy of its id.
        XDestroyWindow(g_tray, it->second.xwin);
        XFlush(g_tray);
      }
      Icons().erase(it);
      return TRUE;
    default:
      return FALSE;
  }
}

// The set owns the menu until DestroyMenu; the returned handle is its address.
HMENU CreatePopupMenu() {
  Menu* m = new Menu();
  std::lock_guard<std::mutex> lk(g_menuMu);
  Menus().insert(m);
  return reinterpret_cast<HMENU>(m);
}

BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
  std::lock_guard<std::mutex> lk(g_menuMu);
  Menu* m = reinterpret_cast<Menu*>(hMenu);
  if (!Menus().count(m)) return FALSE;
  // A separator drops its text, and a null text is stored as an empty string.
  m->items.push_back({uFlags, uIDNewItem, (uFlags & MF_SEPARATOR) || !lpNewItem ? std::string() : lpNewItem});
  return TRUE;
}

BOOL DestroyMenu(HMENU hMenu) {
  std::lock_guard<std::mutex> lk(g_menuMu);
  Menu* m = reinterpret_cast<Menu*>(hMenu);
  // erase also tells whether the handle was live, so destroying a menu twice returns FALSE the
  // second time instead of deleting again.
  if (!Menus().erase(m)) return FALSE;
  delete m;
  return TRUE;
}

// Copies the items and the chooser under the lock and runs the menu without it, so other menu
// calls are not blocked while it is open and a chooser may make them itself.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
  std::vector<Platform::PopupMenuItem> items;
  std::function<UINT_PTR(const std::vector<Platform::PopupMenuItem>&)> chooser;
  {
    std::lock_guard<std::mutex> lk(g_menuMu);
    Menu* m = reinterpret_cast<Menu*>(hMenu);
    if (!Menus().count(m) || !IsWindow(hWnd)) return FALSE;
    items = m->items;
    g_lastMenu = items;
    chooser = g_chooser;
  }
  UINT_PTR id = 0;
  if (X11Active()) {
    id = RunXMenu(items, x, y, uFlags);
  } else if (chooser) {
    id = chooser(items);
    // The chooser's answer has to be the id of an item; an unknown id, like a disabled item,
    // counts as dismissed.
    auto it = std::find_if(items.begin(), items.end(), [&](const Platform::PopupMenuItem& i) { return i.id == id; });
    if (it == items.end() || !Selectable(*it)) id = 0;  // a disabled item cannot be chosen
  }
  // The caller gets the id directly here, and no WM_COMMAND is posted.
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(id);
  // WM_COMMAND carries the id in the low word; the 0 in the high word marks it as coming from a
  // menu.
  if (id && !(uFlags & TPM_NONOTIFY)) PostMessageA(hWnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
  return id ? TRUE : FALSE;
}

namespace Platform {

// Returns copies, so the caller can read them while the tray thread goes on changing the icons.
std::vector<TrayIconRecord> TrayIcons() {
  std::lock_guard<std::mutex> lk(g_trayMu);
  std::vector<TrayIconRecord> out;
  for (auto& kv : Icons()) out.push_back(kv.second.rec);
  return out;
}

void SetPopupMenuChooser(std::function<UINT_PTR(const std::vector<PopupMenuItem>&)> chooser) {
  std::lock_guard<std::mutex> lk(g_menuMu);
  g_chooser = std::move(chooser);
}

std::vector<PopupMenuItem> LastPopupMenu() {
  std::lock_guard<std::mutex> lk(g_menuMu);
  return g_lastMenu;
}

}  // namespace Platform
