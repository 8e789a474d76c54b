/*
 * Turns a view direction into one fog colour and density. Tuning links write the horizon points
 * and the two pitch colours into the members; GetCameraAngles gives heading and pitch, and Update
 * blends from them into m_Color and m_fDensity. Angles are radians inside and degrees in the
 * tuning keys.
 */
#include "FogController.h"

#include <algorithm>
#include <cmath>

#include "Scene/Camera.h"
#include "Scene/GeometryTests.h"
#include "Utils/TuningControl.h"

namespace {

const float kTwoPi = 6.2831855f;
const float kDegrees = 0.017453292f;

// The share of the blend once the pitch passed the minimum; equal angles blend fully at once.
float PitchShare(float beyond, float minimum, float maximum) {
  const float range = maximum - minimum;
  // The negated test also catches a maximum below the minimum and NaN. With limits of 10 and 30
  // degrees, a pitch of 20 is 10 beyond and gives 10 / 20 = 0.5.
  if (!(range > 0.0f)) return 1.0f;
  return std::min(beyond / range, 1.0f);
}

}  // namespace

float FogController::Wrap(float angle) {
  // fmod keeps the sign of its argument, so -90 degrees stays -90 and becomes 270 below. A tiny
  // negative angle can round up to exactly 2 pi, which is why the upper end is included.
  float a = std::fmod(angle, kTwoPi);
  if (a < 0.0f)
    a += kTwoPi;
  else if (a > kTwoPi)
    a -= kTwoPi;
  return a;
}

void FogController::SetStartAngle(float radians) {
  m_fStartAngle = radians;
  // Spaces the points 45 degrees apart from the new start: with a start of 10 degrees, point 7
  // lies at 325.
  for (size_t i = 0; i < m_Points.size(); ++i) m_Points[i].m_fAngle = Wrap(radians + float(i) * (D3DX_PI / 4));
}

void FogController::SetPoint(int index, float angle, const D3DXCOLOR& color, float density) {
  if (index < 0 || index >= int(m_Points.size())) return;
  FogPoint& p = m_Points[size_t(index)];
  // The angle is relative to the start angle. For the tuned points this equals what SetStartAngle
  // computes, so the links may fire in either order.
  p.m_fAngle = Wrap(angle + m_fStartAngle);
  p.m_Color = color;
  p.m_fDensity = density;
}

void FogController::RegisterTuning(TuningControl* pTuning, const std::string& prefix) {
  // The points must exist before the links are added, because SetPoint drops an index outside the
  // vector.
  m_Points.resize(8);
  pTuning->AddParameterLink(prefix + ".StartAngle", [this](float v) { SetStartAngle(v * kDegrees); });
  for (int a = 0; a < 360; a += 45) {
    const std::string p = prefix + ".Points." + std::to_string(a);
    pTuning->AddParameterLink(p + ".R", p + ".G", p + ".B", p + ".Density",
                              [this, a](float r, float g, float b, float density) {
                                SetPoint(a / 45, float(a) * kDegrees, D3DXCOLOR(r, g, b, 1.0f), density);
                              });
  }
  const std::string hi = prefix + ".HorizHiAngle";
  pTuning->AddParameterLink(hi + ".MinAngle", hi + ".MaxAngle", hi + ".Color.R", hi + ".Color.G", hi + ".Color.B",
                            [this](float minimum, float maximum, float r, float g, float b) {
                              m_fHighMinAngle = minimum * kDegrees;
                              m_fHighMaxAngle = maximum * kDegrees;
                              m_HighColor = D3DXCOLOR(r, g, b, 1.0f);
                            });
  pTuning->AddParameterLink(hi + ".Density", [this](float v) { m_fHighDensity = v; });
  const std::string low = prefix + ".HorizLowAngle";
  pTuning->AddParameterLink(low + ".MinAngle", low + ".MaxAngle", low + ".Color.R", low + ".Color.G", low + ".Color.B",
                            [this](float minimum, float maximum, float r, float g, float b) {
                              m_fLowMinAngle = minimum * kDegrees;
                              m_fLowMaxAngle = maximum * kDegrees;
                              m_LowColor = D3DXCOLOR(r, g, b, 1.0f);
                            });
  pTuning->AddParameterLink(low + ".Density", [this](float v) { m_fLowDensity = v; });
}

void FogController::GetCameraAngles(float* pHeading, float* pPitch) {
  float heading = 0.0f, pitch = 0.0f;
  if (m_pCamera) {
    m_pCamera->UpdateViewMatrix();
    const D3DXMATRIX& v = m_pCamera->m_View;
    // The third column of a Direct3D view matrix is the camera's forward axis in world space.
    // Without a camera both angles stay 0.
    DirectionToAngles(D3DXVECTOR3(v._13, v._23, v._33), &heading, &pitch);
  }
  *pHeading = Wrap(-heading);
  *pPitch = pitch;
}

void FogController::Update(float heading, float pitch) {
  D3DXCOLOR horizon(0, 0, 0, 0);
  float horizonDensity = 0.0f;
  // With a single point no segment is found below, and its values hold for every heading.
  if (!m_Points.empty()) {
    horizon = m_Points[0].m_Color;
    horizonDensity = m_Points[0].m_fDensity;
  }
  int from = -1, to = -1;
  for (size_t k = 1; k < m_Points.size(); ++k) {
    const float a = m_Points[k - 1].m_fAngle;
    float b = m_Points[k].m_fAngle;
    // A segment across the zero angle is unrolled: 350 to 35 degrees becomes 350 to 395, and
    // heading 10 is found in it as 370.
    if (a > b) b += kTwoPi;
    if ((a <= heading && heading <= b) || (a <= heading + kTwoPi && heading + kTwoPi <= b)) {
      from = int(k - 1);
      to = int(k);
      break;
    }
  }
  // The loop tests neighbours only, so a heading outside them all falls in the closing segment
  // from the last point to the first. With points from 0 to 315, heading 340 gives (340 - 315) /
  // (360 - 315), about 0.56.
  if (from < 0 && m_Points.size() >= 2) {
    from = int(m_Points.size() - 1);
    to = 0;
  }
  if (from >= 0) {
    const FogPoint& A = m_Points[size_t(from)];
    const FogPoint& B = m_Points[size_t(to)];
    const float a = Wrap(A.m_fAngle);
    float h = Wrap(heading);
    if (a > h) h += kTwoPi;
    float b = Wrap(B.m_fAngle);
    if (a > b) b += kTwoPi;
    // Two points at one angle: the segment has no length and the first point's values hold.
    const float t = b > a ? (h - a) / (b - a) : 0.0f;
    horizon = A.m_Color * (1.0f - t) + B.m_Color * t;
    horizonDensity = A.m_fDensity * (1.0f - t) + B.m_fDensity * t;
  }
  float t = 0.0f;
  D3DXCOLOR blend = horizon;
  float blendDensity = horizonDensity;
  // Upward pitch is negative, so it is negated before the limits apply: with limits of 20 and 60
  // degrees, a pitch of -30 gives 10 / 40 = 0.25. Between the two minimums t stays 0 and the
  // horizon values pass unchanged.
  if (pitch < -m_fHighMinAngle) {
    t = PitchShare(-pitch - m_fHighMinAngle, m_fHighMinAngle, m_fHighMaxAngle);
    blend = m_HighColor;
    blendDensity = m_fHighDensity;
  } else if (pitch > m_fLowMinAngle) {
    t = PitchShare(pitch - m_fLowMinAngle, m_fLowMinAngle, m_fLowMaxAngle);
    blend = m_LowColor;
    blendDensity = m_fLowDensity;
  }
  m_Color = horizon * (1.0f - t) + blend * t;
  m_fDensity = horizonDensity * (1.0f - t) + blendDensity * t;
}
