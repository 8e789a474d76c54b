// The layout of dialog templates: dialog units through the font's base units, controls at least
// their natural size, the rest moved and grown around them.
#include <gtest/gtest.h>

#include "Dialogs/DialogLayout.h"

namespace {

using Dialogs::ControlKind;
using Dialogs::PixelRect;

PixelRect Size(int w, int h) {
  PixelRect r;
  r.w = w;
  r.h = h;
  return r;
}

// A group with a label and a combo box beside it; OK and Cancel stacked to its right; a second
// group below the first, full width as the first; the base units 8 by 16 map one unit to 2 pixels.
Dialogs::DialogTemplate Sample() {
  Dialogs::DialogTemplate t;
  t.id = 1;
  t.cx = 200;
  t.cy = 100;
  t.controls = {
      {-1, ControlKind::GroupBox, 5, 5, 140, 40, "Options"},       // 0
      {10, ControlKind::Static, 10, 18, 50, 8, "Aspect ratio:"},    // 1
      {11, ControlKind::ComboBox, 65, 16, 70, 60, ""},              // 2
      {1, ControlKind::DefaultButton, 150, 5, 45, 14, "OK"},        // 3
      {2, ControlKind::Button, 150, 22, 45, 14, "Cancel"},          // 4
      {-1, ControlKind::GroupBox, 5, 48, 140, 40, "Sound"},        // 5
      {12, ControlKind::CheckBox, 10, 60, 100, 10, "Enable sounds"},  // 6
  };
  return t;
}

TEST(DialogLayout, TemplateUnitsFollowTheFontAndNothingIsSmallerThanItsText) {
  const Dialogs::DialogTemplate t = Sample();
  // With natural sizes no larger than the template, the template is only scaled.
  std::vector<PixelRect> small(t.controls.size(), Size(0, 0));
  small[2] = Size(0, 24);
  const Dialogs::Layout plain = Dialogs::LayOutDialog(t, small, 8, 16);
  EXPECT_EQ(plain.controls[1].x, 20);
  EXPECT_EQ(plain.controls[1].y, 36);
  EXPECT_EQ(plain.controls[1].w, 100);
  EXPECT_EQ(plain.controls[2].h, 24) << "a closed combo box is as high as it shows";
  EXPECT_EQ(plain.width, 400);
  EXPECT_EQ(plain.height, 200);
  EXPECT_EQ(plain.parent[1], 0);
  EXPECT_EQ(plain.parent[6], 5);
  EXPECT_EQ(plain.parent[3], -1);

  // A long label, a wide combo box and tall buttons.
  std::vector<PixelRect> natural = small;
  natural[1] = Size(180, 18);
  natural[2] = Size(200, 30);
  natural[3] = Size(70, 40);
  natural[4] = Size(90, 40);
  const Dialogs::Layout l = Dialogs::LayOutDialog(t, natural, 8, 16);
  const auto& r = l.controls;
  EXPECT_EQ(r[1].w, 180);
  EXPECT_GE(r[2].x, r[1].Right() + 10) << "the combo box keeps its distance from the label";
  EXPECT_GE(r[2].w, 200);
  EXPECT_GE(r[0].Right(), r[2].Right() + 20) << "the group grows around the combo box";
  EXPECT_EQ(r[5].Right(), r[0].Right()) << "groups of one width stay of one width";
  EXPECT_GE(r[3].x, r[0].Right() + 10) << "the buttons move out of the grown group";
  EXPECT_EQ(r[3].x, r[4].x) << "aligned buttons stay aligned";
  EXPECT_EQ(r[3].Right(), r[4].Right());
  EXPECT_GE(r[4].y, r[3].Bottom() + 6) << "the buttons do not touch";
  EXPECT_GE(r[5].y, r[0].Bottom()) << "the lower group stays below the upper one";
  EXPECT_GE(r[6].y, r[5].y + 24) << "the check box moves with its group";
  EXPECT_GE(l.width, r[4].Right() + 10);
  EXPECT_GE(l.height, r[5].Bottom() + 24);
}

}  // namespace
