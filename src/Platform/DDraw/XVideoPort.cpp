// Overlay pictures through the X server's video adaptor (XVideo): each shown picture goes to the
// root window with XvPutImage, scaled to the destination; the adaptor paints it where the root shows
// the XV_COLORKEY colour.
#include <X11/Xlib.h>
#include <X11/extensions/Xvlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "DDraw/DDraw.h"
#include "DDraw/OverlayPort.h"
#include "Windows/WinX11.h"

namespace Platform {
namespace ddraw {

namespace {

// Stands in where no video adaptor can be used, so that OpenXVideoPort never returns null and its
// callers can ask what is offered without a test first.
class NoPort : public OverlayPort {
 public:
  bool Overlay() const override { return false; }
  bool Stretch() const override { return false; }
  bool DestColorKey() const override { return false; }
  bool TakesFourCC(DWORD) const override { return false; }
  bool Show(const Picture&) override { return false; }
  void Hide() override {}
};

// Holds one port that OpenXVideoPort has already grabbed. The destructor gives the port back but
// leaves the display open. m_mu keeps Show and Hide apart, as both drive the same port.
class XVideoPort : public OverlayPort {
 public:
  XVideoPort(Display* d, XvPortID port, bool colorKey, std::vector<int> formats)
      : m_dpy(d), m_port(port), m_colorKey(colorKey), m_formats(std::move(formats)) {
    m_root = RootWindow(d, DefaultScreen(d));
    m_gc = XCreateGC(d, m_root, 0, nullptr);
    // With True the atom is not created when the server has none of that name; None then means
    // there is no such attribute to turn off.
    const Atom autopaint = XInternAtom(d, "XV_AUTOPAINT_COLORKEY", True);
    // The desktop is painted with the key by its owner, not by the adaptor.
    if (autopaint != None) XvSetPortAttribute(d, port, autopaint, 0);
  }
  ~XVideoPort() override {
    XvStopVideo(m_dpy, m_port, m_root);
    XvUngrabPort(m_dpy, m_port, CurrentTime);
    XFreeGC(m_dpy, m_gc);
    XFlush(m_dpy);
  }
  bool Overlay() const override { return true; }
  bool Stretch() const override { return true; }
  bool DestColorKey() const override { return m_colorKey; }
  bool TakesFourCC(DWORD fourCC) const override {
    for (int f : m_formats)
      if (static_cast<DWORD>(f) == fourCC) return true;
    return false;
  }
  bool Show(const Picture& p) override {
    std::lock_guard<std::mutex> lk(m_mu);
    // The key is sent just when it changes, turned from a COLORREF into the server's own pixel
    // value.
    if (m_colorKey && p.key != m_key) {
      XvSetPortAttribute(m_dpy, m_port, XInternAtom(m_dpy, "XV_COLORKEY", False),
                         static_cast<int>(GetX11Pixel(p.key)));
      m_key = p.key;
    }
    // Made without data: the server answers with the pitches, offsets and total size it wants, and
    // the buffer is sized by those, not by the picture's.
    XvImage* img = XvCreateImage(m_dpy, m_port, static_cast<int>(p.fourCC), nullptr, p.width, p.height);
    if (!img) return false;
    // Zeroed for each picture, so rows that CopyPictureRows leaves out do not show the last one.
    m_buffer.assign(static_cast<size_t>(std::max(img->data_size, 0)), 0);
    CopyPictureRows(p, m_buffer.data(), m_buffer.size(), img->offsets[0], img->pitches[0], img->height);
    img->data = reinterpret_cast<char*>(m_buffer.data());
    XvPutImage(m_dpy, m_port, m_root, m_gc, img, p.source.left, p.source.top,
               static_cast<unsigned>(p.source.right - p.source.left), static_cast<unsigned>(p.source.bottom - p.source.top),
               p.dest.left, p.dest.top, static_cast<unsigned>(p.dest.right - p.dest.left),
               static_cast<unsigned>(p.dest.bottom - p.dest.top));
    XFlush(m_dpy);
    // The pixels belong to m_buffer; XFree releases just the image structure.
    img->data = nullptr;
    XFree(img);
    return true;
  }
  void Hide() override {
    std::lock_guard<std::mutex> lk(m_mu);
    XvStopVideo(m_dpy, m_port, m_root);
    XFlush(m_dpy);
  }

 private:
  Display* m_dpy;
  XvPortID m_port;
  bool m_colorKey;
  std::vector<int> m_formats;
  Window m_root = 0;
  GC m_gc = nullptr;
  // A COLORREF has a zero high byte, so this matches no real key and the first Show sends its own.
  DWORD m_key = 0xFFFFFFFFu;
  std::vector<unsigned char> m_buffer;
  std::mutex m_mu;
};

bool HasAttribute(Display* d, XvPortID port, const char* name) {
  int n = 0;
  XvAttribute* attrs = XvQueryPortAttributes(d, port, &n);
  bool found = false;
  for (int i = 0; i < n && !found; ++i) found = std::strcmp(attrs[i].name, name) == 0;
  if (attrs) XFree(attrs);
  return found;
}

}  // namespace

// Each side steps by its own pitch, and a row is cut to the shorter of the two. Copying stops at
// the first row that would not fit in size: with size 100, offset 0, an image pitch of 40 and a
// picture pitch of 32, the third row starts at 80 and has 20 bytes left, so 2 is returned.
int CopyPictureRows(const OverlayPort::Picture& p, BYTE* image, size_t size, int offset, int pitch, int rows) {
  if (!p.bytes || !image || offset < 0 || pitch <= 0 || p.pitch <= 0) return 0;
  const size_t rowBytes = static_cast<size_t>(std::min(p.pitch, pitch));
  const int count = std::min(p.height, rows);
  int y = 0;
  for (; y < count; ++y) {
    const size_t at = static_cast<size_t>(offset) + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    // The first test guards the second: size - at is unsigned and would wrap if at were larger.
    if (at > size || rowBytes > size - at) break;
    std::memcpy(image + at, p.bytes + static_cast<size_t>(y) * static_cast<size_t>(p.pitch), rowBytes);
  }
  return y;
}

std::shared_ptr<OverlayPort> OpenXVideoPort() {
  Display* d = static_cast<Display*>(GetX11Display());
  unsigned version, release, request, event, error;
  if (!d || XvQueryExtension(d, &version, &release, &request, &event, &error) != Success)
    return std::make_shared<NoPort>();
  unsigned count = 0;
  XvAdaptorInfo* adaptors = nullptr;
  if (XvQueryAdaptors(d, RootWindow(d, DefaultScreen(d)), &count, &adaptors) != Success)
    return std::make_shared<NoPort>();
  std::shared_ptr<OverlayPort> found;
  // An adaptor with a colour key first: only that one can show the picture under the desktop's icons.
  for (int pass = 0; pass < 2 && !found; ++pass)
    for (unsigned a = 0; a < count && !found; ++a) {
      const XvAdaptorInfo& info = adaptors[a];
      // XvInputMask means the adaptor takes video from the client into a drawable, XvImageMask
      // that it takes it as an XvImage; Show needs both.
      if (!(info.type & XvInputMask) || !(info.type & XvImageMask)) continue;
      for (unsigned long k = 0; k < info.num_ports && !found; ++k) {
        const XvPortID port = info.base_id + k;
        const bool key = HasAttribute(d, port, "XV_COLORKEY");
        // The second pass takes any port that can be grabbed; DestColorKey then tells the callers
        // which kind they got.
        if (pass == 0 && !key) continue;
        // This fails while another client holds the port, and the next one is tried. The
        // XVideoPort made below takes over the grab and ends it.
        if (XvGrabPort(d, port, CurrentTime) != Success) continue;
        int n = 0;
        XvImageFormatValues* formats = XvListImageFormats(d, port, &n);
        std::vector<int> ids;
        for (int i = 0; i < n; ++i) ids.push_back(formats[i].id);
        if (formats) XFree(formats);
        found = std::make_shared<XVideoPort>(d, port, key, ids);
      }
    }
  if (adaptors) XvFreeAdaptorInfo(adaptors);
  return found ? found : std::make_shared<NoPort>();
}

}  // namespace ddraw
}  // namespace Platform
