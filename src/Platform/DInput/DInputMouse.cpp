// The mouse behind the DirectInput device: the X11 pointer, read over a connection of its own so
// that its input events never mix with the window layer's.
#include <cstdio>
#include <cstring>
#include <map>

#include "DInput/DInputInternal.h"
#include "Windows/WinX11.h"

#define BOOL X11_BOOL
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#undef BOOL

namespace dinput {
namespace {

class StillMouse : public MouseSource {
 public:
  void Restart() override {}
  void Read(LONG* dx, LONG* dy, LONG* dz, BYTE buttons[4]) override {
    *dx = *dy = *dz = 0;
    for (int i = 0; i < 4; ++i) buttons[i] = 0;
  }
};

constexpr LONG kWheelDelta = 120;

class X11Mouse : public MouseSource {
 public:
  explicit X11Mouse(Display* d) : d_(d) {
    int event = 0, error = 0;
    int major = 2, minor = 0;
    if (XQueryExtension(d_, "XInputExtension", &opcode_, &event, &error) &&
        XIQueryVersion(d_, &major, &minor) == Success) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XIEventMask mask;
      mask.deviceid = XIAllMasterDevices;
      mask.mask_len = sizeof(bits);
      mask.mask = bits;
      XISetMask(bits, XI_RawMotion);
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawButtonRelease);
      // Raw events go to the root window only; every screen's root sees the same devices.
      for (int s = 0; s < ScreenCount(d_); ++s) XISelectEvents(d_, RootWindow(d_, s), &mask, 1);
      raw_ = true;
    } else {
      opcode_ = -1;
    }
    XSync(d_, False);
    Restart();
  }
  ~X11Mouse() override { XCloseDisplay(d_); }

  // The pointer query comes first: its round trip brings in every raw event from before it.
  void Restart() override {
    unsigned mask = 0;
    havePointer_ = Pointer(&root_, &x_, &y_, &mask);
    Pump();
    ForgetMotion();
  }

  void Read(LONG* dx, LONG* dy, LONG* dz, BYTE buttons[4]) override {
    Window root = 0;
    int x = 0, y = 0;
    unsigned mask = 0;
    const bool have = Pointer(&root, &x, &y, &mask);
    Pump();
    if (relativeSeen_) {
      *dx = static_cast<LONG>(rawX_);
      *dy = static_cast<LONG>(rawY_);
    } else if (have && havePointer_ && root == root_) {
      // Tablets, touch screens and synthesized input move the pointer to places, not by steps.
      *dx = x - x_;
      *dy = y - y_;
    } else {
      *dx = *dy = 0;  // the pointer went to another screen: no common origin
    }
    *dz = wheel_;
    buttons[0] = (mask & Button1Mask) ? 0x80 : 0;
    buttons[1] = (mask & Button3Mask) ? 0x80 : 0;
    buttons[2] = (mask & Button2Mask) ? 0x80 : 0;
    buttons[3] = fourthDown_ ? 0x80 : 0;
    ForgetMotion();
    if (have) {
      root_ = root;
      x_ = x;
      y_ = y;
    }
    havePointer_ = have;
  }

 private:
  // Motion and wheel are counted from the last read on.
  void ForgetMotion() {
    rawX_ = rawY_ = 0.0;
    wheel_ = 0;
    relativeSeen_ = false;
  }

  bool Pointer(Window* root, int* x, int* y, unsigned* mask) {
    Window child;
    int wx, wy;
    for (int s = 0; s < ScreenCount(d_); ++s)
      if (XQueryPointer(d_, RootWindow(d_, s), root, &child, x, y, &wx, &wy, mask)) return true;
    return false;
  }

  // Whether the device's first axis reports steps (a mouse) rather than places. The server's
  // XTEST devices say relative but carry the places of synthesized absolute motion in their raw
  // events, so their input goes by the pointer's movement.
  bool Relative(int device) {
    auto it = relative_.find(device);
    if (it != relative_.end()) return it->second;
    bool rel = false;
    int n = 0;
    if (XIDeviceInfo* info = XIQueryDevice(d_, device, &n)) {
      const bool synthesized = info->name && std::strstr(info->name, "XTEST");
      for (int c = 0; c < info->num_classes && !synthesized; ++c) {
        const XIAnyClassInfo* any = info->classes[c];
        if (any->type != XIValuatorClass) continue;
        const XIValuatorClassInfo* v = reinterpret_cast<const XIValuatorClassInfo*>(any);
        if (v->number == 0) rel = v->mode == XIModeRelative;
      }
      XIFreeDeviceInfo(info);
    }
    relative_[device] = rel;
    return rel;
  }

  void Pump() {
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (!raw_ || e.type != GenericEvent || e.xcookie.extension != opcode_) continue;
      if (!XGetEventData(d_, &e.xcookie)) continue;
      const XIRawEvent* r = static_cast<const XIRawEvent*>(e.xcookie.data);
      switch (e.xcookie.evtype) {
        case XI_RawMotion:
          if (Relative(r->sourceid)) {
            const double* v = r->raw_values;
            for (int axis = 0; axis < r->valuators.mask_len * 8 && axis < 2; ++axis) {
              if (!XIMaskIsSet(r->valuators.mask, axis)) continue;
              (axis == 0 ? rawX_ : rawY_) += *v++;
            }
            relativeSeen_ = true;
          }
          break;
        case XI_RawButtonPress:
        case XI_RawButtonRelease: {
          const bool press = e.xcookie.evtype == XI_RawButtonPress;
          if (press && r->detail == 4) wheel_ += kWheelDelta;
          if (press && r->detail == 5) wheel_ -= kWheelDelta;
          if (r->detail == 8) fourthDown_ = press;
          break;
        }
        default: break;
      }
      XFreeEventData(d_, &e.xcookie);
    }
  }

  Display* d_;
  int opcode_ = -1;
  bool raw_ = false;
  std::map<int, bool> relative_;
  double rawX_ = 0.0, rawY_ = 0.0;
  LONG wheel_ = 0;
  bool relativeSeen_ = false;
  bool fourthDown_ = false;
  bool havePointer_ = false;
  Window root_ = 0;
  int x_ = 0, y_ = 0;
};

}  // namespace

std::unique_ptr<MouseSource> CreateMouseSource() {
  Display* shared = static_cast<Display*>(Platform::GetX11Display());
  if (!shared) return std::make_unique<StillMouse>();
  Display* own = static_cast<Display*>(Platform::OpenX11Connection(DisplayString(shared)));
  if (!own) {
    std::fprintf(stderr, "DirectInput: cannot open display \"%s\"; the mouse does not move\n", DisplayString(shared));
    return std::make_unique<StillMouse>();
  }
  return std::make_unique<X11Mouse>(own);
}

}  // namespace dinput
