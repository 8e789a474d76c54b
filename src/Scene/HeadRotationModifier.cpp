/*
 * Turns an object in place towards a look target by blending a stored quaternion a little further
 * each frame and rotating the world matrix with it. Apply drives this: once the look timer has run
 * out it calls ChooseLookTarget, then TargetRotation converts the point from GetLookTarget into
 * two turns about the head's axes, and the stored rotation moves part of the way there. The
 * derived classes replace the choice and reading of the target and extend the tuning, so timing,
 * limits and smoothing stay common. Angle settings are in degrees and are converted where they are
 * used.
 */
#include "Scene/HeadRotationModifier.h"

#include <algorithm>
#include <cmath>

#include "Utils/TuningControl.h"
#include "Windows/WinCrt.h"

namespace {

const float kDegrees = 0.017453292f;

// A raw draw of 0 gives 0, 16384 about 0.5 and 32767 exactly 1.
float Unit() { return float(crt_rand()) / 32767.0f; }

D3DXVECTOR3 Turned(const D3DXVECTOR3& v, const D3DXQUATERNION& q) {
  D3DXMATRIX m;
  D3DXMatrixRotationQuaternion(&m, &q);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

D3DXVECTOR3 TurnedAbout(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle) {
  D3DXQUATERNION q;
  D3DXQuaternionRotationAxis(&q, &axis, angle);
  return Turned(v, q);
}

// The signed angle about the axis that turns the forward direction towards d.
float AngleAbout(const D3DXVECTOR3& forward, const D3DXVECTOR3& d, const D3DXVECTOR3& axis) {
  // For a forward direction perpendicular to the axis, the part of d along the axis drops out of
  // both terms, so this is the angle to d's projection. Forward (1,0,0), d (0,1,0) and axis
  // (0,0,1) give atan2(1, 0), a positive quarter turn.
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &forward, &d);
  return std::atan2(D3DXVec3Dot(&cross, &axis), D3DXVec3Dot(&forward, &d));
}

}  // namespace

HeadRotationModifier::HeadRotationModifier(Object* pHead)
    : m_pHead(pHead), m_LookPoint(0, 0, 0), m_bHasHead(pHead != nullptr) {
  D3DXQuaternionIdentity(&m_CurrentRotation);
  // The timer counts down, so a reading of zero or less means that the look time is over.
  m_LookTimer.SetSpeed(-1.0f);
  m_LookTimer.SetTime(0.0f);
}

// The rows of the world matrix are the object's axes in world space; normalizing removes its
// scale. The constructor sets m_bHasHead, so assigning m_pHead later does not by itself swap the
// two turning axes.
void HeadRotationModifier::GetAxes(Object* pHead, D3DXVECTOR3* pForward, D3DXVECTOR3* pFirst,
                                   D3DXVECTOR3* pSecond) const {
  const D3DXMATRIX& w = pHead->m_WorldMatrix;
  D3DXVECTOR3 x(w._11, w._12, w._13), y(w._21, w._22, w._23), z(w._31, w._32, w._33);
  D3DXVec3Normalize(pForward, &x);
  D3DXVec3Normalize(&y, &y);
  D3DXVec3Normalize(&z, &z);
  *pFirst = m_bHasHead ? z : y;
  *pSecond = m_bHasHead ? y : z;
}

void HeadRotationModifier::StartLookTimer() {
  // With the defaults 3 and 5, a Unit() of 0.5 starts the countdown at 4.
  m_LookTimer.SetTime(m_fMinLookTime + Unit() * (m_fMaxLookTime - m_fMinLookTime));
}

void HeadRotationModifier::Apply(Object& object) {
  if (!object.IsVisible()) return;
  Object* pHead = m_pHead ? m_pHead : &object;
  // Gives a separate head this frame's matrix as its parent before its axes and position are read
  // below.
  if (pHead != &object) pHead->Update(object.m_WorldMatrix);
  // At 0 too: the clock may not have moved since construction, and the first frame chooses.
  if (m_LookTimer.GetTime() <= 0) ChooseLookTarget(pHead);
  bool beyondLimit = false;
  const D3DXQUATERNION target = TargetRotation(pHead, &beyondLimit);
  // The new choice takes effect next frame; the turn below still uses the rotation computed from
  // the old target.
  if (beyondLimit) ChooseLookTarget(pHead);

  // The factor is the share per reference frame: the same turn per second at any frame rate.
  const double now = m_TurnTimer.GetTime();
  // A negative m_dLastTurn marks the first turn, which counts as one reference frame. The cap of 1
  // limits the jump after a pause, for instance while the object was invisible: at most 25
  // reference frames, a share of about 0.40 with the factor 0.02.
  const double elapsed = m_dLastTurn < 0 ? kReferenceFrame : std::min(std::max(now - m_dLastTurn, 0.0), 1.0);
  m_dLastTurn = now;
  // Factor 0.02 gives 0.02 after 0.04 and 1 - 0.98^2 = 0.0396 after 0.08. Clamping keeps the base
  // of the power from going negative, which would give NaN for a fractional exponent.
  const float share =
      1.0f - std::pow(1.0f - std::min(std::max(m_fRotationSpeedFactor, 0.0f), 1.0f), float(elapsed / kReferenceFrame));
  D3DXQuaternionSlerp(&m_CurrentRotation, &m_CurrentRotation, &target, share);

  D3DXMATRIX r, m = object.m_WorldMatrix, inverse, turn;
  D3DXMatrixRotationQuaternion(&r, &m_CurrentRotation);
  // Without its translation, m * r * inverse times the world matrix comes to m * r followed by the
  // old translation. The object thus turns about its own position along world axes.
  m._41 = m._42 = m._43 = 0;
  D3DXMatrixInverse(&inverse, nullptr, &m);
  D3DXMatrixMultiply(&turn, &m, &r);
  D3DXMatrixMultiply(&turn, &turn, &inverse);
  D3DXMatrixMultiply(&object.m_WorldMatrix, &turn, &object.m_WorldMatrix);
  if (object.m_bStatic) object.MakeDynamic();
}

// A limit is reported but not enforced here: the returned rotation still leads all the way to the
// target. Without a target it is the identity, so Apply eases the object back to rest.
D3DXQUATERNION HeadRotationModifier::TargetRotation(Object* pHead, bool* pBeyondLimit) {
  *pBeyondLimit = false;
  D3DXQUATERNION q;
  D3DXQuaternionIdentity(&q);
  D3DXVECTOR3 target;
  if (!GetLookTarget(&target)) return q;
  D3DXVECTOR3 d = target - *pHead->GetPosition();
  D3DXVec3Normalize(&d, &d);
  D3DXVECTOR3 f, a1, a2;
  GetAxes(pHead, &f, &a1, &a2);

  const float horizontal = AngleAbout(f, d, a1);
  D3DXQUATERNION q1, q2;
  D3DXQuaternionRotationAxis(&q1, &a1, horizontal);
  if (std::fabs(horizontal) > m_fHorizAngleLimit * kDegrees) *pBeyondLimit = true;

  // After the first turn the forward direction lies in the plane of d and the first axis, so one
  // turn about the equally turned second axis covers the rest.
  f = Turned(f, q1);
  a2 = Turned(a2, q1);
  const float vertical = AngleAbout(f, d, a2);
  D3DXQuaternionRotationAxis(&q2, &a2, vertical);
  if (std::fabs(vertical) > m_fVertAngleLimit * kDegrees) *pBeyondLimit = true;

  // D3DX applies the left factor first. The order matters because the axis of q2 was already
  // turned by q1.
  D3DXQuaternionMultiply(&q, &q1, &q2);
  return q;
}

void HeadRotationModifier::ChooseLookTarget(Object* pHead) {
  D3DXVECTOR3 f, a1, a2;
  GetAxes(pHead, &f, &a1, &a2);
  // Unit() is spread over -1 to 1: with a limit of 80, a draw of 0.75 gives 40 degrees. Turning
  // first about a1 and then about the turned a2 matches TargetRotation, so a fresh point starts
  // within both limits.
  const float horizontal = (2.0f * Unit() - 1.0f) * m_fHorizAngleLimit * kDegrees;
  f = TurnedAbout(f, a1, horizontal);
  a2 = TurnedAbout(a2, a1, horizontal);
  const float vertical = (2.0f * Unit() - 1.0f) * m_fVertAngleLimit * kDegrees;
  f = TurnedAbout(f, a2, vertical);
  // The point is fixed in world space, so the required turn changes as the character moves and may
  // pass a limit before the timer ends.
  m_LookPoint = *pHead->GetPosition() + 100.0f * f;
  StartLookTimer();
}

bool HeadRotationModifier::GetLookTarget(D3DXVECTOR3* pTarget) {
  *pTarget = m_LookPoint;
  return true;
}

void HeadRotationModifier::BindTuning(TuningControl* pTuning, const std::string& prefix) {
  pTuning->Get(prefix + ".MinLookTime", m_fMinLookTime);
  pTuning->Get(prefix + ".MaxLookTime", m_fMaxLookTime);
  pTuning->Get(prefix + ".RotationSpeedFactor", m_fRotationSpeedFactor);
  pTuning->Get(prefix + ".HorizAngleLimit", m_fHorizAngleLimit);
  pTuning->Get(prefix + ".VertAngleLimit", m_fVertAngleLimit);
  // The callbacks capture this, so the modifier must outlive their use by the tuning control.
  pTuning->AddParameterLink(prefix + ".MinLookTime", prefix + ".MaxLookTime", [this](float lo, float hi) {
    m_fMinLookTime = lo;
    m_fMaxLookTime = hi;
  });
  pTuning->AddParameterLink(prefix + ".RotationSpeedFactor", [this](float v) { m_fRotationSpeedFactor = v; });
  pTuning->AddParameterLink(prefix + ".HorizAngleLimit", prefix + ".VertAngleLimit", [this](float h, float v) {
    m_fHorizAngleLimit = h;
    m_fVertAngleLimit = v;
  });
}

TargetedHeadRotationModifier::TargetedHeadRotationModifier(Object* pHead) : HeadRotationModifier(pHead) {}

Object* TargetedHeadRotationModifier::PickTarget(Object* pHead, int group) {
  CRandomSelector<Object*>& selector = m_Groups[group];
  if (selector.IsEmpty()) return nullptr;
  const D3DXVECTOR3 p = *pHead->GetPosition();
  D3DXVECTOR3 f, a1, a2;
  GetAxes(pHead, &f, &a1, &a2);
  // The cosine falls as the angle grows, so a dot product at or above it means inside the cone; 60
  // degrees gives 0.5.
  const float cone = std::cos(m_fTargetAngleLimit * kDegrees);
  // Ten draws bound the search, so null can also mean that no suitable object happened to come up.
  for (int attempt = 0; attempt < 10; ++attempt) {
    Object* pCandidate = selector.Select();
    if (!pCandidate || !pCandidate->IsVisible()) continue;
    D3DXVECTOR3 d = *pCandidate->GetPosition() - p;
    const float distance = D3DXVec3Length(&d);
    if (distance < m_fTargetMinDistance || distance > m_fTargetMaxDistance) continue;
    D3DXVec3Normalize(&d, &d);
    if (D3DXVec3Dot(&f, &d) >= cone) return pCandidate;
  }
  return nullptr;
}

void TargetedHeadRotationModifier::ChooseLookTarget(Object* pHead) {
  m_pTarget = PickTarget(pHead, kFirstGroup);
  // With 0.7 the low priority group is tried in about three of ten cases where the first group
  // gave nothing; the fallback group comes last.
  if (!m_pTarget && Unit() >= m_fHighPriorityProbability) m_pTarget = PickTarget(pHead, kLowPriorityGroup);
  if (!m_pTarget) m_pTarget = PickTarget(pHead, kFallbackGroup);
  // The timer is left expired, which makes Apply choose again, and the null target meanwhile sends
  // the head to rest.
  if (!m_pTarget) return;  // tried again next frame
  StartLookTimer();
}

bool TargetedHeadRotationModifier::GetLookTarget(D3DXVECTOR3* pTarget) {
  if (!m_pTarget) return false;
  *pTarget = *m_pTarget->GetPosition();
  return true;
}

void TargetedHeadRotationModifier::BindTuning(TuningControl* pTuning, const std::string& prefix) {
  HeadRotationModifier::BindTuning(pTuning, prefix);
  pTuning->Get(prefix + ".TargetAngleLimit", m_fTargetAngleLimit);
  pTuning->Get(prefix + ".TargetMinDistance", m_fTargetMinDistance);
  pTuning->Get(prefix + ".TargetMaxDistance", m_fTargetMaxDistance);
  // The tuning key holds the complement of the member: 0.7 here appears as 0.3 there, and the link
  // below converts it back.
  pTuning->Get(prefix + ".LowPriorityGroupProbability", 1.0f - m_fHighPriorityProbability);
  pTuning->AddParameterLink(prefix + ".TargetAngleLimit", [this](float v) { m_fTargetAngleLimit = v; });
  pTuning->AddParameterLink(prefix + ".TargetMinDistance", prefix + ".TargetMaxDistance",
                            [this](float lo, float hi) {
                              m_fTargetMinDistance = lo;
                              m_fTargetMaxDistance = hi;
                            });
  pTuning->AddParameterLink(prefix + ".LowPriorityGroupProbability",
                            [this](float v) { m_fHighPriorityProbability = 1.0f - v; });
}

CameraAwareTargetedHeadRotationModifier::CameraAwareTargetedHeadRotationModifier(Object* pHead)
    : TargetedHeadRotationModifier(pHead) {}

void CameraAwareTargetedHeadRotationModifier::ChooseLookTarget(Object* pHead) {
  if (m_fCameraTrackingProbability > Unit() && m_pCamera) {
    D3DXVECTOR3 d = *m_pCamera->GetPosition() - *pHead->GetPosition();
    const float distance = D3DXVec3Length(&d);
    D3DXVECTOR3 f, a1, a2;
    GetAxes(pHead, &f, &a1, &a2);
    D3DXVec3Normalize(&d, &d);
    // The camera has its own distance range but shares the angle cone of the ordinary targets.
    if (distance >= m_fCameraMinDistance && distance <= m_fCameraMaxDistance &&
        std::cos(m_fTargetAngleLimit * kDegrees) <= D3DXVec3Dot(&f, &d)) {
      m_bTrackingCamera = true;
      StartLookTimer();
      return;
    }
  }
  // Cleared before the ordinary choice, otherwise GetLookTarget would go on returning the camera.
  m_bTrackingCamera = false;
  TargetedHeadRotationModifier::ChooseLookTarget(pHead);
}

bool CameraAwareTargetedHeadRotationModifier::GetLookTarget(D3DXVECTOR3* pTarget) {
  // m_pTarget keeps its former object while the camera is tracked, and it is used again if
  // m_pCamera becomes null.
  if (m_bTrackingCamera && m_pCamera) {
    *pTarget = *m_pCamera->GetPosition();
    return true;
  }
  return TargetedHeadRotationModifier::GetLookTarget(pTarget);
}

void CameraAwareTargetedHeadRotationModifier::BindTuning(TuningControl* pTuning, const std::string& prefix) {
  TargetedHeadRotationModifier::BindTuning(pTuning, prefix);
  pTuning->Get(prefix + ".CameraMinDistance", m_fCameraMinDistance);
  pTuning->Get(prefix + ".CameraMaxDistance", m_fCameraMaxDistance);
  pTuning->Get(prefix + ".CameraTrackingProbability", m_fCameraTrackingProbability);
  pTuning->AddParameterLink(prefix + ".CameraMinDistance", prefix + ".CameraMaxDistance",
                            [this](float lo, float hi) {
                              m_fCameraMinDistance = lo;
                              m_fCameraMaxDistance = hi;
                            });
  pTuning->AddParameterLink(prefix + ".CameraTrackingProbability",
                            [this](float v) { m_fCameraTrackingProbability = v; });
}
