// The desktop's picture and colour: the root window's background, named in the registry as
// Windows names them ("Control Panel\Desktop" WallPaper, "Control Panel\Colors" Background).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Windows/WinRegistry.h"
#include "Windows/WinSystem.h"
#include "Windows/WinWindows.h"
#include "Windows/WinX11.h"
#include "Windows/WindowInternal.h"

namespace {

const char kDesktopKey[] = "Control Panel\\Desktop";
const char kColorsKey[] = "Control Panel\\Colors";
// A WallPaper value may name a pixmap already in the X server instead of a file:
// "x11-root-pixmap:0x1a00003" stands for pixmap id 0x1a00003.
const char kRootPixmapPrefix[] = "x11-root-pixmap:0x";

std::mutex g_mu;
// The root pixmap this process put there last (0: it removed the picture), and whether it did.
unsigned long g_ownPixmap = 0;
// Needed beside the id because 0 is a real value here: without it, a root with no pixmap would
// count as ours before this process had set anything.
bool g_ownSet = false;
// Our picture's pixmap, freed when the next replaces it (the root keeps its own reference).
Pixmap g_picture = 0;

// Gives an empty string for a missing key, a missing value or one that is not REG_SZ, so callers
// cannot tell these from an empty value.
std::string ReadValue(const char* key, const char* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return std::string();
  char buf[1024] = {0};
  DWORD size = sizeof(buf) - 1, type = 0;
  const bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(k);
  return ok ? std::string(buf, strnlen(buf, size)) : std::string();
}

void WriteValue(const char* key, const char* name, const std::string& text) {
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
  RegCloseKey(k);
}

COLORREF DesktopColour() {
  int r = 0, g = 0, b = 0;
  const std::string text = ReadValue(kColorsKey, "Background");
  if (std::sscanf(text.c_str(), "%d %d %d", &r, &g, &b) != 3) return RGB(0, 0, 0);
  return RGB(r, g, b);
}

int Shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

// Scales an 8-bit part to the width of the mask, rounding to nearest. With mask 0xF800 the shift
// is 11 and max is 31, so v = 128 gives (128 * 31 + 127) / 255 = 16, placed as 0x8000.
unsigned long ScalePart(unsigned v, unsigned long mask) {
  if (!mask) return 0;
  const int s = Shift(mask);
  const unsigned long max = mask >> s;
  return ((v * max + 127) / 255) << s;
}

unsigned long PixelOf(Display* d, int screen, COLORREF c) {
  Visual* v = DefaultVisual(d, screen);
  return ScalePart(c & 0xFF, v->red_mask) | ScalePart((c >> 8) & 0xFF, v->green_mask) |
         ScalePart((c >> 16) & 0xFF, v->blue_mask);
}

// An uncompressed 24- or 32-bit BMP as 0xRRGGBB pixels, top row first.
bool ReadBmp(const std::string& path, int* w, int* h, std::vector<unsigned>* pixels) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed offsets read
  // below lie inside the data.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  auto u32 = [&](size_t at) { return static_cast<unsigned>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24); };
  auto u16 = [&](size_t at) { return static_cast<unsigned>(b[at] | b[at + 1] << 8); };
  const unsigned offset = u32(10), width = u32(18), compression = u32(30), bits = u16(28);
  const int rawHeight = static_cast<int>(u32(22));
  if (width == 0 || width > 16384 || rawHeight == 0 || rawHeight > 16384 || rawHeight < -16384) return false;
  if (compression != 0 || (bits != 24 && bits != 32)) return false;
  const unsigned height = static_cast<unsigned>(rawHeight < 0 ? -rawHeight : rawHeight);
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and fill 12.
  const size_t stride = (static_cast<size_t>(width) * (bits / 8) + 3) & ~static_cast<size_t>(3);
  // Dividing instead of multiplying avoids an overflow, and testing the offset first keeps the
  // subtraction from wrapping. Every row must be there with its padding, so the pixel loop needs
  // no checks.
  if (offset > b.size() || (b.size() - offset) / stride < height) return false;
  pixels->resize(static_cast<size_t>(width) * height);
  for (unsigned y = 0; y < height; ++y) {
    // A positive height means that the bottom row is stored first, a negative one the top row:
    // with height 3, output row 0 comes from stored row 2 or stored row 0.
    const size_t row = offset + stride * (rawHeight < 0 ? y : height - 1 - y);
    for (unsigned x = 0; x < width; ++x) {
      const unsigned char* p = &b[row + static_cast<size_t>(x) * (bits / 8)];
      (*pixels)[static_cast<size_t>(y) * width + x] = static_cast<unsigned>(p[2] << 16 | p[1] << 8 | p[0]);
    }
  }
  *w = static_cast<int>(width);
  *h = static_cast<int>(height);
  return true;
}

// Publishes the pixmap under the names by which other X programs find the root's picture, since a
// window's background cannot be read back from the server. For 0 the properties are deleted.
void SetRootPixmapProperties(Display* d, Window root, Pixmap p) {
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    const Atom a = XInternAtom(d, name, False);
    if (p)
      XChangeProperty(d, root, a, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&p), 1);
    else
      XDeleteProperty(d, root, a);
  }
}

// Puts the named picture on the root window (the caller holds g_mu); false when it cannot be read.
bool ShowOnRoot(Display* d, const std::string& text) {
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  Pixmap shown = 0;
  // No picture: the plain colour, with shown left at 0, which makes the common end below delete
  // the properties.
  if (text.empty()) {
    XSetWindowBackground(d, root, PixelOf(d, screen, DesktopColour()));
  } else if (text.compare(0, sizeof(kRootPixmapPrefix) - 1, kRootPixmapPrefix) == 0) {
    shown = static_cast<Pixmap>(std::strtoul(text.c_str() + sizeof(kRootPixmapPrefix) - 1, nullptr, 16));
    if (!shown) return false;
    XSetWindowBackgroundPixmap(d, root, shown);
  } else {
    int w = 0, h = 0;
    std::vector<unsigned> src;
    if (!ReadBmp(text, &w, &h, &src)) return false;
    // Stretched over the screen.
    const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    const int depth = DefaultDepth(d, screen);
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(sw), static_cast<unsigned>(sh), 32, 0);
    if (!img) return false;
    // Taken from malloc because XDestroyImage frees the data together with the image.
    img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * sh));
    if (!img->data) {
      XDestroyImage(img);
      return false;
    }
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        // Nearest source pixel by integer scaling: with h = 540 and sh = 1080, screen row 1079
        // takes row 539. As y < sh and x < sw, the index stays inside the picture.
        const unsigned rgb = src[static_cast<size_t>(y * h / sh) * w + x * w / sw];
        XPutPixel(img, x, y, PixelOf(d, screen, RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF)));
      }
    shown = XCreatePixmap(d, root, static_cast<unsigned>(sw), static_cast<unsigned>(sh), static_cast<unsigned>(depth));
    GC gc = XCreateGC(d, shown, 0, nullptr);
    XPutImage(d, shown, gc, img, 0, 0, 0, 0, static_cast<unsigned>(sw), static_cast<unsigned>(sh));
    XFreeGC(d, gc);
    XDestroyImage(img);
    XSetWindowBackgroundPixmap(d, root, shown);
  }
  g_ownPixmap = shown;
  g_ownSet = true;
  SetRootPixmapProperties(d, root, shown);
  XClearWindow(d, root);
  // Freed only after the background and the properties have moved on, so that the properties do
  // not name a freed pixmap.
  if (g_picture && g_picture != shown) XFreePixmap(d, g_picture);
  // Only a pixmap made here from a file is ours to free; one named by its id belongs to whoever
  // created it.
  g_picture = text.empty() || text.compare(0, sizeof(kRootPixmapPrefix) - 1, kRootPixmapPrefix) == 0 ? 0 : shown;
  XFlush(d);
  return true;
}

}  // namespace

namespace Platform {

unsigned long GetX11Pixel(COLORREF colour) {
  Display* d = static_cast<Display*>(GetX11Display());
  return d ? PixelOf(d, DefaultScreen(d), colour) : 0;
}

namespace win {

// Tells a root pixmap set by this process from another program's; after this process has removed
// the picture, the matching id is 0.
bool IsOwnDesktopPicture(unsigned long pixmap) {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_ownSet && pixmap == g_ownPixmap;
}

BOOL GetDesktopWallpaper(char* buffer, UINT size) {
  if (!buffer || size == 0) return FALSE;
  const std::string text = ReadValue(kDesktopKey, "WallPaper");
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return TRUE;
}

// A null path means the same as "": no picture. The root is changed first, so a picture that
// cannot be shown leaves the registry as it was and sends no message. Without a display only the
// registry is written.
BOOL SetDesktopWallpaper(const char* path, bool sendChange) {
  const std::string text = path ? path : "";
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (Display* d = static_cast<Display*>(GetX11Display())) {
      if (!ShowOnRoot(d, text)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
      }
    }
  }
  WriteValue(kDesktopKey, "WallPaper", text);
  // Posted after the registry is written and g_mu released, so a window that reacts by asking for
  // the wallpaper gets the new name.
  if (sendChange)
    for (HWND h : ShellNotified()) PostToWindow(h, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0, false);
  return TRUE;
}

}  // namespace win
}  // namespace Platform

DWORD GetSysColor(int nIndex) { return nIndex == COLOR_BACKGROUND ? DesktopColour() : 0; }

BOOL SetSysColors(int cElements, const INT* lpaElements, const COLORREF* lpaRgbValues) {
  if (cElements < 0 || (cElements > 0 && (!lpaElements || !lpaRgbValues))) return FALSE;
  for (int i = 0; i < cElements; ++i) {
    if (lpaElements[i] != COLOR_BACKGROUND) continue;
    const COLORREF c = lpaRgbValues[i];
    char text[32];
    // RGB(58, 110, 165) becomes "58 110 165", the form DesktopColour reads back.
    std::snprintf(text, sizeof text, "%u %u %u", static_cast<unsigned>(c & 0xFF), static_cast<unsigned>((c >> 8) & 0xFF),
                  static_cast<unsigned>((c >> 16) & 0xFF));
    WriteValue(kColorsKey, "Background", text);
    std::lock_guard<std::mutex> lk(g_mu);
    Display* d = static_cast<Display*>(Platform::GetX11Display());
    // While a picture is set the colour is only stored, as setting it on the root would replace
    // the picture. ShowOnRoot uses it once the picture is removed.
    if (d && ReadValue(kDesktopKey, "WallPaper").empty()) {
      const int screen = DefaultScreen(d);
      XSetWindowBackground(d, RootWindow(d, screen), PixelOf(d, screen, c));
      XClearWindow(d, RootWindow(d, screen));
      XFlush(d);
    }
  }
  return TRUE;
}
