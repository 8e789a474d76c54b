// How a stepping unit meets the others: crowding and slowing down, collisions, pushing lower
// priorities aside, resolve arcs round the unit it hit, and head-on avoidance.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Scene/GeometryTests.h"
#include "Scripting/CUnit.h"
#include "Scripting/UnitManager.h"
#include "Windows/WinCrt.h"

namespace {

// Times below this count as not set; the code writes 0 to clear one.
const float kUnset = 1.1920929e-07f;
// Stands for "no destination" in m_Destination.
const D3DXVECTOR3 kNone(FLT_MAX, FLT_MAX, FLT_MAX);

// Height is left out, so units at different z can still crowd and collide.
float Distance2D(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Unsigned angle from 0 to pi. The atan2 form needs no unit vectors and gives 0 when one of them
// is zero.
float AngleBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  return std::atan2(D3DXVec3Length(&c), D3DXVec3Dot(&a, &b));
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

}  // namespace

// The factor falls by 0.25 a second while crowded or resolving and climbs back at the same rate.
// Below 0.1, which takes about 3.6 seconds from 1, a one-second deadline runs, and after it the
// unit may slow down for at least three seconds.
void CUnit::Crowding() {
  const double now = m_Clock.GetTime();
  const float k = m_fDt * 0.25f;
  if (m_bCrowded || m_nState == kResolve)
    m_fCrowdingFactor -= k;
  else
    m_fCrowdingFactor += k;
  if (m_fCrowdingFactor < 0.1f) {
    if (m_fCrowdedDeadline < kUnset) m_fCrowdedDeadline = float(now + 1.0);
  } else {
    m_fCrowdedDeadline = 0;
  }
  m_fCrowdingFactor = std::min(std::max(m_fCrowdingFactor, 0.0f), 1.0f);
  if (m_fSlowDownEnd < kUnset) {
    if (m_fCrowdedDeadline >= kUnset && now > double(m_fCrowdedDeadline)) {
      m_fCrowdedDeadline = 0;
      bool nearHeld = false;
      // One slowed neighbour is enough for this unit to keep its speed, so a group does not slow
      // down all together.
      for (CUnit* p : m_NearUnits) nearHeld = nearHeld || p->m_bHeld;
      if (!nearHeld) {
        // Keeps between 0.5 and 0.75 of the speed.
        SlowDown(0.5f + float(crt_rand()) * 0.25f / 32767.0f);
        m_fSlowDownEnd = float(now + 3.0);
      }
    }
  } else if (now > double(m_fSlowDownEnd) && !m_bCrowded) {
    // Reached after the three seconds and only once the crowd is gone; the collision radius
    // returns to full size at once.
    m_fSlowDownEnd = 0;
    m_fCrowdingFactor = 1;
    Resume();
  }
}

void CUnit::SteerLeft() {
  D3DXMATRIX r;
  D3DXMatrixRotationZ(&r, m_fDt * m_fRotationSpeed);
  // A normal transform turns the heading without moving it, and the normalising after it stops its
  // length from drifting over many frames.
  D3DXVec3TransformNormal(&m_Heading, &m_Heading, &r);
  D3DXVec3Normalize(&m_Heading, &m_Heading);
}

void CUnit::SteerRight() {
  D3DXMATRIX r;
  D3DXMatrixRotationZ(&r, -m_fDt * m_fRotationSpeed);
  D3DXVec3TransformNormal(&m_Heading, &m_Heading, &r);
  D3DXVec3Normalize(&m_Heading, &m_Heading);
}

// Rebuilds the list of colliding units. m_bCrowded and m_NearUnits are only added to here, not
// reset.
bool CUnit::FindCollidingUnits() {
  m_CollidingUnits.clear();
  if (m_pManager) {
    for (CUnit* o : m_pManager->m_Units) {
      if (!o || o == this) continue;
      const float e = Distance2D(m_Position, o->m_Position);
      if (e < 2 * (m_fRadius + o->m_fRadius)) {
        m_bCrowded = true;
        m_NearUnits.insert(o);
      }
      // The factors shrink the radii so a crowd can squeeze through: two units of radius 1 at
      // factor 0.5 collide below distance 1 instead of 2.
      if (o->m_fRadius * o->m_fCrowdingFactor + m_fRadius * m_fCrowdingFactor > e) m_CollidingUnits.push_back(o);
    }
  }
  if (!m_CollidingUnits.empty()) {
    m_bCollisionDetected = true;
    return true;
  }
  if (m_bCollisionAnimationActive) {
    // The end of the collision asks UpdateCollisionAnimation to replay the earlier animation.
    m_bCollisionAnimationActive = false;
    m_bRestoreAnimationPending = true;
  }
  m_bCollisionDetected = false;
  return false;
}

// Answers the first colliding unit alone, by trying to start an arc round it.
void CUnit::ReactToCollision(float step) {
  if (m_CollidingUnits.empty()) return;
  CUnit& o = *m_CollidingUnits.front();
  // A unit that is not in kMoving has its side reused, so both turn the same way round instead of
  // into each other.
  const int side = o.m_nState == kMoving ? GetSideOf(o) : o.m_nSide;
  bool started;
  if (m_bAllowPriorityWhileResolving && o.m_nPriority > m_nPriority) {
    // The lower priority yields: its arc starts with step 0 and it pauses for 0.3 seconds.
    started = StartResolveArc(0, o, side);
    m_fPauseUntil = float(m_Clock.GetTime() + 0.3);
  } else {
    started = StartResolveArc(step, o, side);
  }
  m_nState = kResolve;
  // Reads the old flag, so it has to come before the next line overwrites it. A blocked arc turns
  // the collision animation on, and the first arc that starts afterwards asks for the restore.
  if (m_bCollisionAnimationActive && started) m_bRestoreAnimationPending = true;
  m_bCollisionAnimationActive = !started;
}

// Compares with the heading turned 90 degrees to the right: more than 90 degrees from that means
// the other is on the left, side 2. The result also stays in m_nSide.
int CUnit::GetSideOf(const CUnit& o) {
  const D3DXVECTOR3 n(m_Heading.y, -m_Heading.x, 0);
  const D3DXVECTOR3 v = o.m_Position - m_Position;
  m_nSide = AngleBetween(n, v) > float(M_PI) / 2 ? 2 : 1;
  return m_nSide;
}

// Puts the unit on an arc centred on the other one and tries the first step; returns false if that
// step gives no point or lands in some unit.
bool CUnit::StartResolveArc(float step, CUnit& o, int side) {
  m_fPathPosition = 0;
  D3DXVECTOR3 away = m_Position - o.m_Position;
  float distance = D3DXVec3Length(&away);
  if (distance < 1e-4f) {
    // Units on one spot: leave backwards, on an arc of a small radius.
    away = -m_Heading;
    if (D3DXVec3LengthSq(&away) == 0) away = D3DXVECTOR3(1, 0, 0);
    distance = std::max(1e-3f, std::fabs(m_fRadius) * 0.01f);
  }
  const float a = AngleBetween(m_Heading, -away);
  m_Path.Clear();
  m_Path.m_nKind = CPath::kArc;
  m_Path.m_bLoop = false;
  m_Path.m_ArcCentre = o.m_Position;
  // The sweep shrinks as the other unit lies further off the heading: about pi when straight
  // ahead, 2.14 at 0.5 radians, never below 0.5 before the random factor of 0.8 to 1.2.
  m_Path.m_fArcSweep = (0.8f + float(crt_rand()) * 0.4f / 32767.0f) * std::max(float(M_PI) - 2 * a, 0.5f);
  m_Path.m_nArcTurning = side;
  m_Path.m_fArcRadius = 1.01f * distance;
  float yaw = 0;
  DirectionToAngles(Normalized(away), &yaw, nullptr);
  m_Path.m_fArcStartAngle = yaw;
  // A unit that stands still takes no time on the arc.
  m_fResolveTimeLeft = m_fSpeed > 0 ? 0.5f * m_Path.m_fArcRadius * m_Path.m_fArcSweep / m_fSpeed : 0.0f;
  const D3DXVECTOR3 keptPosition = m_Position, keptHeading = m_Heading;
  m_fPathPosition = step;
  D3DXVECTOR3 p = m_Position;
  if (m_Path.GetPosition(&m_fPathPosition, &p)) {
    m_Position = p;
    m_Heading = m_Path.m_Direction;
    bool free = true;
    if (m_pManager)
      for (CUnit* v : m_pManager->m_Units)
        if (v != this && Distance2D(m_Position, v->m_Position) < m_fRadius + v->m_fRadius) free = false;
    if (free) return true;
  }
  // Position and heading go back to where they were, while m_Path keeps the new arc.
  m_fPathPosition = 0;
  m_Position = keptPosition;
  m_Heading = keptHeading;
  return false;
}

// Moves the other unit sideways off this one's line of travel; an equal priority can be pushed
// too.
bool CUnit::PushFromPath(CUnit& o) {
  if (!m_bPushLowerPriority || m_nPriority < o.m_nPriority) return false;
  const D3DXVECTOR3 t = Normalized(D3DXVECTOR3(o.m_Position.x - m_Position.x, o.m_Position.y - m_Position.y, 0));
  const float dist = Distance2D(o.m_Position, m_Position);
  const D3DXVECTOR3 h = Normalized(D3DXVECTOR3(m_Heading.x, m_Heading.y, 0));
  const float a = AngleBetween(h, t);
  // Distance along the heading to the point level with the other unit. The sideways step then
  // brings the gap to 1.01 times the radius sum: sum 2 and v 1.2 give w of about 1.62.
  const float v = std::cos(a) * dist;
  const float sum = m_fRadius + o.m_fRadius;
  // A unit already beside the line of travel needs no sideways step (no root of a negative).
  const float w = std::sqrt(std::max(0.0f, 1.0201f * sum * sum - v * v));
  D3DXVECTOR3 n(h.y, -h.x, 0);
  // Picks the side the other unit is already on, so it is not pushed across the path.
  if (AngleBetween(n, t) > float(M_PI) / 2) n = -n;
  D3DXVECTOR3 p = m_Position + h * v + n * w;
  p.z = m_Position.z;
  return o.TrySetPosition(p);
}

bool CUnit::TrySetPosition(D3DXVECTOR3 p) {
  // A point off the walk surface is no place to push a unit to.
  if (!ProjectOnSurface(p.x, p.y, &p)) return false;
  // Tested after the projection, on the point the unit would really take. Both tests come before
  // the first member changes, so a refused push leaves the unit as it was.
  if (m_pManager && m_pManager->IsPositionOccupied(p, this)) return false;
  m_Position = p;
  m_fPauseUntil = float(m_Clock.GetTime() + 0.5);
  m_nState = kMoving;
  // A pushed unit loses its destination and its arc, and waits half a second.
  m_Destination = kNone;
  m_fPathPosition = 0;
  m_fResolveTimeLeft = 0;
  UpdateTransform(p.z);
  return true;
}

// Gives the nearest unit coming head on, or null; both units must allow avoiding.
CUnit* CUnit::FindUnitToAvoid() {
  if (!m_bAvoidingAllowed || !m_pManager) return nullptr;
  CUnit* best = nullptr;
  float bestDistance = FLT_MAX;
  for (CUnit* o : m_pManager->m_Units) {
    if (o == this || !o->m_bAvoidingAllowed || !CanAvoid(*o)) continue;
    const D3DXVECTOR3 d = o->m_Position - m_Position;
    const float e = D3DXVec3Length(&d);
    if (e < bestDistance) bestDistance = e, best = o;
  }
  return best;
}

// Head on means headings within 20 degrees of opposite, the other within 10 degrees of straight
// ahead, and no further than ten radii.
bool CUnit::CanAvoid(const CUnit& o) const {
  if (std::fabs(AngleBetween(m_Heading, o.m_Heading) - float(M_PI)) > 0.34906587f) return false;
  const D3DXVECTOR3 d = o.m_Position - m_Position;
  if (AngleBetween(m_Heading, Normalized(d)) > 0.17453294f) return false;
  return D3DXVec3Length(&d) <= 10 * m_fRadius;
}

void CUnit::SlowDown(float factor) {
  // A second call must not store the reduced speed as the one to return to.
  if (m_bHeld) return;
  m_fKeptSpeed = m_fSpeed;
  m_bHeld = true;
  m_fSpeed *= factor;
}

void CUnit::Resume() {
  if (m_bHeld) m_fSpeed = m_fKeptSpeed;
  m_bHeld = false;
}
