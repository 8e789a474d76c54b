// Where a dialog's controls go on screen: the template's dialog units mapped through the dialog
// font's metrics, every control at least its natural size, and the rest moved and grown so that
// the template's order, alignment and nesting hold. Platform-internal.
#pragma once

#include <vector>

#include "Dialogs/Dialogs.h"

namespace Dialogs {

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  int Right() const { return x + w; }
  int Bottom() const { return y + h; }
};

struct Layout {
  std::vector<PixelRect> controls;  // in template order
  std::vector<int> parent;          // the group box holding each control, -1 for the dialog
  int width = 0, height = 0;
};

// Dialog units to pixels as the dialog manager maps them, given the base units below.
int DialogUnitsToPixelsX(int du, int baseX);
int DialogUnitsToPixelsY(int du, int baseY);

// The template rectangle of control i in dialog units as it stands closed: a combo box's
// template height is that of its open list.
PixelRect ClosedTemplateRect(const ControlTemplate& c);

// baseX and baseY are the dialog font's dialog base units: the average width of its letters and
// its line height in pixels. natural holds each control's natural size in pixels (w, h).
Layout LayOutDialog(const DialogTemplate& dialog, const std::vector<PixelRect>& natural, int baseX, int baseY);

}  // namespace Dialogs
