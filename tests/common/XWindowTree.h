// The children of an X window, for tests that look at the windows a program made.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace hmtest {

// Bottom to top; none when the window is gone.
inline std::vector<Window> ChildWindows(Display* dpy, Window w) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    out.assign(children, children + n);
    if (children) XFree(children);
  }
  return out;
}

}  // namespace hmtest
