// Shell stand-ins: the notification area (tray icons and their balloons) and popup menus.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Windows/WinTypes.h"

#define NIM_ADD 0x00000000u
#define NIM_MODIFY 0x00000001u
#define NIM_DELETE 0x00000002u
#define NIF_MESSAGE 0x00000001u
#define NIF_ICON 0x00000002u
#define NIF_TIP 0x00000004u
#define NIF_INFO 0x00000010u
#define NIIF_NONE 0x00000000u
#define NIIF_INFO 0x00000001u
#define NIIF_WARNING 0x00000002u
#define NIIF_ERROR 0x00000003u
#define NIN_BALLOONSHOW (WM_USER + 2)
#define NIN_BALLOONUSERCLICK (WM_USER + 5)

struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
};
typedef NOTIFYICONDATAA* PNOTIFYICONDATAA;

// The freedesktop system tray: NIM_ADD docks an XEmbed icon window with the
// _NET_SYSTEM_TRAY_S<screen> manager (drawn from the program's colours, not from hIcon's image), and
// whenever a manager appears later the process's top-level and desktop windows get "TaskbarCreated" posted (as
// Windows broadcasts it after a shell restart). NIF_INFO sends the balloon as a tray message (title,
// a new line, then the text; uTimeout in ms) and, with NIM_ADD or NIM_MODIFY of a window whether
// or not a tray runs, as a desktop notification on the session bus (org.freedesktop.Notifications:
// the title its summary, the text its body). Mouse events on the icon come back as uCallbackMessage
// with the mouse message in lParam. Without a manager NIM_ADD fails (FALSE) as on a system without a
// taskbar; headless the icon is only recorded (see TrayIcons) and every call succeeds.
// From the first call on, the desktop picture is watched: the root window's _XROOTPMAP_ID becomes the
// HKCU "Control Panel\Desktop" value "WallPaper" ("x11-root-pixmap:0x<id>"), and each new picture
// is posted to the process's top-level windows as WM_SETTINGCHANGE with SPI_SETDESKWALLPAPER.
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);

#define MF_STRING 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_CHECKED 0x00000008u
#define MF_SEPARATOR 0x00000800u
#define TPM_LEFTALIGN 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

HMENU CreatePopupMenu();
BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL DestroyMenu(HMENU hMenu);
// Runs the menu on the calling thread until an item is chosen (returns its identifier with
// TPM_RETURNCMD; else posts WM_COMMAND to hWnd and returns TRUE) or the menu is dismissed (0). With a
// display: an override-redirect X window on a connection of its own, drawn with the server's "fixed"
// core font, that grabs pointer and keyboard (a click outside or Escape dismisses it). Headless: the
// chooser set by SetPopupMenuChooser decides, else the menu is dismissed. nReserved and prcRect ignored.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);

namespace Platform {

// Test seams of the shell stand-ins.
struct TrayIconRecord {
  HWND hWnd;
  UINT uID;
  UINT uCallbackMessage;
  std::string tip;
  std::string balloonTitle, balloonText;  // the last balloon
  UINT balloonTimeout;
  int balloons;                           // how many were shown
  bool docked;                            // embedded by a tray manager
};
std::vector<TrayIconRecord> TrayIcons();
struct PopupMenuItem {
  UINT flags;
  UINT_PTR id;
  std::string text;
};
// Headless TrackPopupMenu asks this for the identifier to return (0: dismissed); empty to unset.
void SetPopupMenuChooser(std::function<UINT_PTR(const std::vector<PopupMenuItem>&)> chooser);
// The items of the last menu shown by TrackPopupMenu in this process.
std::vector<PopupMenuItem> LastPopupMenu();

}  // namespace Platform
