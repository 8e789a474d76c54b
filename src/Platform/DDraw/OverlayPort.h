// Where the overlay surfaces' pictures go: the X server's video adaptor, or the test seam's
// recording one. Platform-internal.
#pragma once

#include <memory>

#include "Windows/Windows.h"

namespace Platform {
namespace ddraw {

class OverlayPort {
 public:
  struct Picture {
    DWORD fourCC = 0;
    int width = 0, height = 0, pitch = 0;
    const BYTE* bytes = nullptr;
    RECT source = {0, 0, 0, 0}, dest = {0, 0, 0, 0};
    DWORD key = 0;  // COLORREF
  };
  virtual ~OverlayPort() = default;
  virtual bool Overlay() const = 0;
  virtual bool Stretch() const = 0;
  virtual bool DestColorKey() const = 0;
  virtual bool TakesFourCC(DWORD fourCC) const = 0;
  // Puts the picture on the screen where it has the key colour.
  virtual bool Show(const Picture& picture) = 0;
  virtual void Hide() = 0;
};

// Copies the picture's rows into the first plane of an image the X server made (its offset and
// pitch, rows rows, size bytes in all): only what both hold, since the server may give a smaller
// image than asked for. The rows copied.
int CopyPictureRows(const OverlayPort::Picture& picture, BYTE* image, size_t size, int offset, int pitch, int rows);

// The first XVideo adaptor of the default screen that takes images, grabbed for this process; a port
// that offers nothing when there is none (or no display).
std::shared_ptr<OverlayPort> OpenXVideoPort();

}  // namespace ddraw
}  // namespace Platform
