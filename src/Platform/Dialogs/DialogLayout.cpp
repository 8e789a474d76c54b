#include "Dialogs/DialogLayout.h"

#include <algorithm>

namespace Dialogs {

// A quarter of the average letter width across, an eighth of the line height down.
int DialogUnitsToPixelsX(int du, int baseX) { return (du * baseX + 2) / 4; }
int DialogUnitsToPixelsY(int du, int baseY) { return (du * baseY + 4) / 8; }

namespace {

int MapX(int du, int baseX) { return DialogUnitsToPixelsX(du, baseX); }
int MapY(int du, int baseY) { return DialogUnitsToPixelsY(du, baseY); }

// Templates let neighbours touch or overlap by a unit or two; they still stand side by side.
const int kTolerance = 2;

bool Overlap(int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; }

struct Pair {
  size_t a, b;
  int gap;  // pixels
};

}  // namespace

PixelRect ClosedTemplateRect(const ControlTemplate& c) {
  PixelRect r;
  r.x = c.x;
  r.y = c.y;
  r.w = c.cx;
  r.h = c.kind == ControlKind::ComboBox ? std::min(c.cy, 14) : c.cy;
  return r;
}

Layout LayOutDialog(const DialogTemplate& dialog, const std::vector<PixelRect>& natural, int baseX, int baseY) {
  const size_t n = dialog.controls.size();
  std::vector<PixelRect> t(n);
  for (size_t i = 0; i < n; ++i) t[i] = ClosedTemplateRect(dialog.controls[i]);
  auto isGroup = [&](size_t i) { return dialog.controls[i].kind == ControlKind::GroupBox; };
  auto nat = [&](size_t i) { return i < natural.size() ? natural[i] : PixelRect(); };

  Layout out;
  out.parent.assign(n, -1);
  // A control belongs to the smallest group box its centre lies in.
  for (size_t i = 0; i < n; ++i) {
    if (isGroup(i)) continue;
    const int cx = t[i].x + t[i].w / 2, cy = t[i].y + t[i].h / 2;
    long best = -1;
    for (size_t g = 0; g < n; ++g) {
      if (!isGroup(g) || cx < t[g].x || cx >= t[g].Right() || cy < t[g].y || cy >= t[g].Bottom()) continue;
      if (best < 0 || t[g].w * t[g].h < t[static_cast<size_t>(best)].w * t[static_cast<size_t>(best)].h)
        best = static_cast<long>(g);
    }
    out.parent[i] = static_cast<int>(best);
  }

  std::vector<PixelRect>& r = out.controls;
  r.resize(n);
  for (size_t i = 0; i < n; ++i) {
    r[i].x = MapX(t[i].x, baseX);
    r[i].y = MapY(t[i].y, baseY);
    r[i].w = std::max(MapX(t[i].w, baseX), nat(i).w);
    r[i].h = dialog.controls[i].kind == ControlKind::ComboBox && nat(i).h > 0 ? nat(i).h
                                                                               : std::max(MapY(t[i].h, baseY), nat(i).h);
  }

  // Room between a control and its group's frame, as the template leaves it; at the top at least
  // the group's caption.
  struct Pad {
    int left, top, right, bottom;
  };
  std::vector<Pad> pad(n, Pad{0, 0, 0, 0});
  for (size_t i = 0; i < n; ++i) {
    if (out.parent[i] < 0) continue;
    const PixelRect& g = t[static_cast<size_t>(out.parent[i])];
    pad[i].left = std::max(0, MapX(t[i].x - g.x, baseX));
    pad[i].top = std::max(MapY(t[i].y - g.y, baseY), nat(static_cast<size_t>(out.parent[i])).h);
    pad[i].right = std::max(MapX(g.Right() - t[i].Right(), baseX), baseX);
    pad[i].bottom = std::max(MapY(g.Bottom() - t[i].Bottom(), baseY), baseY / 2);
  }

  // Neighbours under one parent keep their order and at least their template's distance.
  std::vector<Pair> rightOf, below;
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) {
      if (a == b || out.parent[a] != out.parent[b]) continue;
      if (Overlap(t[a].y, t[a].Bottom(), t[b].y, t[b].Bottom()) && t[b].x >= t[a].Right() - kTolerance &&
          t[b].x > t[a].x)
        rightOf.push_back({a, b, std::max(0, MapX(t[b].x - t[a].Right(), baseX))});
      if (Overlap(t[a].x, t[a].Right(), t[b].x, t[b].Right()) && t[b].y >= t[a].Bottom() - kTolerance &&
          t[b].y > t[a].y)
        below.push_back({a, b, std::max(0, MapY(t[b].y - t[a].Bottom(), baseY))});
    }

  // A group box moves with what it holds.
  auto move = [&](size_t i, int dx, int dy) {
    r[i].x += dx;
    r[i].y += dy;
    if (!isGroup(i)) return;
    for (size_t c = 0; c < n; ++c)
      if (out.parent[c] == static_cast<int>(i)) {
        r[c].x += dx;
        r[c].y += dy;
      }
  };
  auto sameParent = [&](size_t a, size_t b) { return out.parent[a] == out.parent[b]; };

  bool changed = true;
  for (int round = 0; changed && round < 200; ++round) {
    changed = false;
    // Edges that line up in the template line up on screen: left and top edges move to the
    // furthest one, right edges grow to it (group boxes and controls each among themselves).
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) {
        if (a == b || !sameParent(a, b)) continue;
        if (t[a].x == t[b].x && r[a].x < r[b].x) {
          move(a, r[b].x - r[a].x, 0);
          changed = true;
        }
        if (t[a].y == t[b].y && r[a].y < r[b].y) {
          move(a, 0, r[b].y - r[a].y);
          changed = true;
        }
        if (t[a].Right() == t[b].Right() && r[a].Right() < r[b].Right() && isGroup(a) == isGroup(b)) {
          r[a].w = r[b].Right() - r[a].x;
          changed = true;
        }
      }
    for (const Pair& p : rightOf)
      if (r[p.b].x < r[p.a].Right() + p.gap) {
        move(p.b, r[p.a].Right() + p.gap - r[p.b].x, 0);
        changed = true;
      }
    for (const Pair& p : below)
      if (r[p.b].y < r[p.a].Bottom() + p.gap) {
        move(p.b, 0, r[p.a].Bottom() + p.gap - r[p.b].y);
        changed = true;
      }
    // Every control inside its group box: the control moves in from the top and left, the group
    // grows to the right and down.
    for (size_t i = 0; i < n; ++i) {
      if (out.parent[i] < 0) continue;
      PixelRect& g = r[static_cast<size_t>(out.parent[i])];
      if (r[i].x < g.x + pad[i].left) {
        move(i, g.x + pad[i].left - r[i].x, 0);
        changed = true;
      }
      if (r[i].y < g.y + pad[i].top) {
        move(i, 0, g.y + pad[i].top - r[i].y);
        changed = true;
      }
      if (r[i].Right() + pad[i].right > g.Right()) {
        g.w = r[i].Right() + pad[i].right - g.x;
        changed = true;
      }
      if (r[i].Bottom() + pad[i].bottom > g.Bottom()) {
        g.h = r[i].Bottom() + pad[i].bottom - g.y;
        changed = true;
      }
    }
  }

  // The dialog keeps the template's margin to the right and below its controls.
  int templateRight = 0, templateBottom = 0, right = 0, bottom = 0;
  for (size_t i = 0; i < n; ++i) {
    templateRight = std::max(templateRight, t[i].Right());
    templateBottom = std::max(templateBottom, t[i].Bottom());
    right = std::max(right, r[i].Right());
    bottom = std::max(bottom, r[i].Bottom());
  }
  out.width = std::max(MapX(dialog.cx, baseX), right + std::max(baseX, MapX(dialog.cx - templateRight, baseX)));
  out.height = std::max(MapY(dialog.cy, baseY), bottom + std::max(baseY / 2, MapY(dialog.cy - templateBottom, baseY)));
  return out;
}

}  // namespace Dialogs
