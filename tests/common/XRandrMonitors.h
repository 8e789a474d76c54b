// RandR monitors on the default X screen, as `xrandr --setmonitor` and `--delmonitor` make them.
// The server drops the monitors a client set when that client disconnects, so a test sets them
// through a connection it keeps open for as long as they are to stay.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace hmtest {

// A monitor of width x height at (x, 0); the primary one takes the screen's first output (false
// when there is none), any other covers no output.
inline bool SetRandrMonitor(Display* dpy, const char* name, int x, int width, int height, bool primary) {
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = primary ? XRRGetScreenResourcesCurrent(dpy, root) : nullptr;
  if (primary && (!res || res->noutput < 1)) {
    if (res) XRRFreeScreenResources(res);
    return false;
  }
  XRRMonitorInfo* m = XRRAllocateMonitor(dpy, primary ? 1 : 0);
  m->name = XInternAtom(dpy, name, False);
  m->x = x;
  m->width = width;
  m->height = height;
  m->primary = primary ? True : False;
  if (primary) m->outputs[0] = res->outputs[0];
  XRRSetMonitor(dpy, root, m);
  XSync(dpy, False);
  XFree(m);
  if (res) XRRFreeScreenResources(res);
  return true;
}

inline void DeleteRandrMonitor(Display* dpy, const char* name) {
  XRRDeleteMonitor(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name, False));
  XSync(dpy, False);
}

}  // namespace hmtest
