// The unit's speed law, its steps along net, straight and round paths, its turning, its height
// from the walk surface and its placement.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Graphics/CDebugInfo.h"
#include "Scene/Object.h"
#include "Scripting/CUnit.h"
#include "Scripting/CUnitSurface.h"
#include "Scripting/UnitManager.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"
#include "Windows/WinCrt.h"

namespace {

// Stands for no target, centre or start heading. Storing it makes the next call see its real
// target as new, which is how the methods below force a fresh path.
const D3DXVECTOR3 kNone(FLT_MAX, FLT_MAX, FLT_MAX);
const float kTolerance = 1.1920929e-07f;
const float kTwoPi = 2 * float(M_PI);

// Compares x and y only, so a target that changes just in height keeps the path already built.
bool NewTarget(const D3DXVECTOR3& t, const D3DXVECTOR3& d) {
  return std::fabs(t.x - d.x) > kTolerance || std::fabs(t.y - d.y) > kTolerance;
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

float Wrap(float a) {
  if (a < 0) a += kTwoPi;
  if (a >= kTwoPi) a -= kTwoPi;
  return a;
}

// One step of a yaw towards T (both wrapped) the shorter way round; the step stops at T.
float StepYawTowards(float yaw, float T, float step) {
  // With yaw 6.0 and T 0.2 the gap is 5.8, more than π, so the yaw grows and passes through zero.
  // That branch returns the sum unwrapped; the callers wrap the yaw at the start of their next
  // step.
  if (yaw > T) return yaw - T >= float(M_PI) ? yaw + step : std::max(yaw - step, T);
  return T - yaw >= float(M_PI) ? yaw - step : std::min(yaw + step, T);
}

}  // namespace

// Targets whose x and y agree to two decimals give the same text to the log filter. A path that is
// built resets the filter through Succeeded.
void CUnit::ReportPathFailure(const D3DXVECTOR3& t, bool failed) {
  if (!failed) {
    m_PathFailure.Succeeded();
    return;
  }
  const std::string text = FormatString("%.2f %.2f", double(t.x), double(t.y));
  if (!m_PathFailure.ShouldLog(text)) return;
  g_Log.Printf("Units Warning: no path over the walk surface to (%.2f, %.2f, %.2f).\n", double(t.x), double(t.y),
               double(t.z));
  LogName();
}

// Gives the heading's angle in x and y plus a quarter turn, within 0 to 2π: (0,-1) gives 0, (1,0)
// gives π/2, (0,1) gives π and (-1,0) gives 3π/2. The arcsine covers only the right half plane, so
// a negative x is mirrored with π - t.
float CUnit::YawOf(const D3DXVECTOR3& h) {
  float t = std::asin(h.y / std::sqrt(h.x * h.x + h.y * h.y));
  // A heading with no length in x and y divides 0 by 0. It gets the same yaw as a heading along +x
  // instead of passing NaN on to the matrices.
  if (std::isnan(t)) return float(M_PI) / 2;
  if (h.x < 0) t = float(M_PI) - t;
  t += float(M_PI) / 2;
  if (t < 0) t += kTwoPi;
  return t;
}

// Runs at the start of each moving step, before the step length is taken from m_fSpeed. Type 1
// derives the speed from the place on the path; the other types move it over time towards
// m_fDestSpeed.
void CUnit::UpdateSpeed() {
  m_bCollisionDetected = false;
  if (!m_bUseAcceleration) return;
  const float vmin = m_fMinSpeed, vmax = m_fMaxSpeed;
  if (m_nAccelerationType == 1) {
    const float L = m_Path.GetLength(), s = m_fPathPosition, A = m_fAccelerationDist, D = m_fDecelerationDist;
    float accel = A, decel = D;
    // A path too short for both ramps is shared between them in the ratio A to D. With A = 4, D =
    // 2 and L = 3 the ramps get 2 and 1, and both give half the speed range where they meet, so
    // the speed does not jump.
    if (!(L > A + D)) {
      accel = A * L / (A + D);
      decel = L - accel;
    }
    float v = vmax;
    if (s < accel) v = vmin + (vmax - vmin) * s / A;
    // Tested last, so slowing down wins over speeding up wherever both conditions hold.
    if (L - s < decel) v = vmin + (vmax - vmin) * (L - s) / D;
    // A minimum of 0 would hold a unit at the start (and end) of its path for ever.
    if (v <= 0 && L - s > 0) v = std::max(vmax * 0.05f, 0.01f);
    m_fSpeed = v;
  } else {
    // The change per unit of time is the squared speed range over twice the distance, from v² =
    // 2as. With limits 0 and 2 and a distance of 1 the rate is 2: full speed is reached after 1
    // unit of time and 1 unit of way.
    const float vd = m_fDestSpeed, dv = (vmax - vmin) * (vmax - vmin);
    if (m_fSpeed > vd) {
      m_fSpeed -= std::fabs(dv * m_fDt / (2 * m_fDecelerationDist));
      // Stops the change at the wanted speed; otherwise the speed would swing around it from step
      // to step.
      if (m_fSpeed < vd) m_fSpeed = vd;
    } else if (m_fSpeed < vd) {
      m_fSpeed += std::fabs(dv * m_fDt / (2 * m_fAccelerationDist));
      if (m_fSpeed > vd) m_fSpeed = vd;
    }
  }
}

// Returns what the path lookup returns; the callers take false as the end of the path and then
// place the unit themselves. The step length goes out through pStep because the collision reaction
// needs it.
bool CUnit::StepAlongPath(float* pStep) {
  *pStep = m_fDt * m_fSpeed;
  m_fPathPosition += *pStep;
  const bool inside = m_Path.GetPosition(&m_fPathPosition, &m_Position);
  m_Heading = m_Path.m_Direction;
  return inside;
}

// The caller saves the three kept values before stepping. If a unit is hit and PushFromPath does
// not settle it, the step is undone first and ReactToCollision then starts from the place before
// the step. front() is read only once FindCollidingUnits has returned true.
void CUnit::CollisionsAfterStep(float keptPosition, const D3DXVECTOR3& keptPoint, const D3DXVECTOR3& keptHeading,
                                float d) {
  if (FindCollidingUnits() && !PushFromPath(*m_CollidingUnits.front())) {
    m_fPathPosition = keptPosition;
    m_Position = keptPoint;
    m_Heading = keptHeading;
    ReactToCollision(d);
  }
}

// Meant to be called again and again with the same target. The call that brings a new target only
// builds the path; later calls move the unit according to m_nState: along the path, along a detour
// after a collision, or freely around another unit.
void CUnit::FollowPathTo(const D3DXVECTOR3& t) {
  // Taken before the step, because UpdateTransform limits the change of height against it.
  const float z0 = m_Position.z;
  UpdateSpeed();
  const double now = m_Clock.GetTime();
  // Zero means no pause. While a pause lasts, the call ends before the unit is moved or its matrix
  // written, though the speed has already been updated.
  if (m_fPauseUntil != 0) {
    if (double(m_fPauseUntil) > now) return;
    m_fPauseUntil = 0;
  }
  // Must run before the flag and the list are cleared, so that it still meets what the previous
  // step left in them.
  Crowding();
  m_bCrowded = false;
  m_NearUnits.clear();
  if (NewTarget(t, m_Destination)) {
    m_Destination = t;
    m_bOnPosition = false;
    const bool built = m_Path.BuildPath(m_Position, t);
    ReportPathFailure(t, !built);
    if (built) {
      m_nState = kMoving;
      m_fPathPosition = 0;
    } else {
      if (m_bDebug) {
        m_DebugStrings.push_back("___Debug_Error: Failed to build path");
        const D3DXCOLOR red(1, 0, 0, 1);
        CPath::DrawMarker(GetDebugInfo(), m_Position, red, 10);
        CPath::DrawMarker(GetDebugInfo(), t, red, 10);
        GetDebugInfo()->AddLine(m_Position, t, red);
      }
      // Without a path the unit counts as arrived, so nobody waits for it for ever. Forgetting the
      // destination lets the next call try the same target again.
      m_bOnPosition = true;
      m_Destination = kNone;
      return;
    }
  } else {
    const float keptPosition = m_fPathPosition;
    const D3DXVECTOR3 keptPoint = m_Position, keptHeading = m_Heading;
    float d = 0;
    if (m_nState == kMoving) {
      // The last step usually overshoots, so the unit is put exactly on the destination.
      if (!StepAlongPath(&d)) {
        m_Position = m_Destination;
        m_bOnPosition = true;
        m_fPathPosition = 0;
      }
      CollisionsAfterStep(keptPosition, keptPoint, keptHeading, d);
      // Looked for after the collision handling, so avoiding replaces whatever state that handling
      // left.
      if (CUnit* o = FindUnitToAvoid()) {
        m_nState = kAvoid;
        // The unit with the higher priority picks the side for both, so the two do not choose
        // independently. With equal or lower priority this unit leaves m_nSide as it is.
        if (m_nPriority > o->m_nPriority) {
          m_nSide = GetSideOf(*o);
          o->m_nSide = m_nSide;
        }
        m_fAvoidUntil = float(now + 3.0);
      }
    } else if (m_nState == kResolve) {
      if (!StepAlongPath(&d)) {
        if (!m_Path.BuildPath(m_Position, m_Destination)) {
          m_nState = kMoving;
          m_bOnPosition = false;
        }
        m_fPathPosition = 0;
        // Zero time left makes the check below end the detour in this same step, unless the
        // collision handling sets a new time.
        m_fResolveTimeLeft = 0;
      }
      CollisionsAfterStep(keptPosition, keptPoint, keptHeading, d);
      m_fResolveTimeLeft -= m_fDt;
      if (m_fResolveTimeLeft <= 0) {
        const bool built = m_Path.BuildPath(m_Position, m_Destination);
        m_nState = kMoving;
        // With the destination forgotten, the next call treats t as new and builds the path from
        // wherever the unit then stands.
        if (built) m_Destination = kNone;
        m_fResolveTimeLeft = 0;
        m_fPathPosition = 0;
      }
    } else if (m_nState == kAvoid) {
      if (CUnit* o = FindUnitToAvoid()) {
        (void)o;
        if (m_nSide == 1)
          SteerLeft();
        else
          SteerRight();
      }
      // The path position moves on by the same length as the unit, so p is where the unit would be
      // had it stayed on the path. It serves only to measure the drift.
      d = m_fDt * m_fSpeed;
      m_fPathPosition += d;
      D3DXVECTOR3 p = m_Position;
      // The lookup changes the path's own current point and direction, so both are saved and put
      // back: this one is a measurement, not a step.
      const D3DXVECTOR3 keepPathPoint = m_Path.m_Position, keepPathHeading = m_Path.m_Direction;
      m_Path.GetPosition(&m_fPathPosition, &p);
      m_Path.m_Position = keepPathPoint;
      m_Path.m_Direction = keepPathHeading;
      // Steering may change the length of the heading; at unit length the step is exactly d long.
      D3DXVec3Normalize(&m_Heading, &m_Heading);
      m_Position += m_Heading * d;
      // Too far from the path, the unit gives up avoiding and has a new path built on the next
      // call. With a radius of 0.5 the limit is 1.5.
      if (Distance(m_Position, p) > 3 * m_fRadius) {
        m_Destination = kNone;
        m_nState = kMoving;
        m_fPathPosition = 0;
        m_fAvoidUntil = 0;
      }
      CollisionsAfterStep(keptPosition, keptPoint, keptHeading, d);
      // The state is tested again because the drift check or the collision handling may have ended
      // the avoiding already.
      if (now > double(m_fAvoidUntil) && m_nState == kAvoid) {
        m_Destination = kNone;
        m_fAvoidUntil = 0;
        m_nState = kMoving;
        m_fPathPosition = 0;
      }
    }
  }
  UpdateTransform(z0);
}

// Works like FollowPathTo but along a single line and without looking for units to avoid. Being at
// the target is an exact match in x and y; height does not count.
void CUnit::MoveStraightTo(const D3DXVECTOR3& t) {
  if (t.x == m_Position.x && t.y == m_Position.y) {
    m_bOnPosition = true;
    return;
  }
  const float z0 = m_Position.z;
  UpdateSpeed();
  // This method has no branch for avoiding, so a state left over from FollowPathTo would keep the
  // unit standing still.
  if (m_nState == kAvoid) m_nState = kMoving;
  const double now = m_Clock.GetTime();
  if (m_fPauseUntil != 0) {
    if (double(m_fPauseUntil) > now) return;
    m_fPauseUntil = 0;
  }
  if (t.x != m_Destination.x || t.y != m_Destination.y) {
    m_Destination = t;
    m_bOnPosition = false;
    m_Path.SetLine(m_Position, t);
    m_fPathPosition = 0;
    m_nState = kMoving;
  } else {
    const float keptPosition = m_fPathPosition;
    const D3DXVECTOR3 keptPoint = m_Position, keptHeading = m_Heading;
    float d = 0;
    if (m_nState == kMoving) {
      if (!StepAlongPath(&d)) {
        m_Position = m_Destination;
        m_bOnPosition = true;
        m_fPathPosition = 0;
      }
      CollisionsAfterStep(keptPosition, keptPoint, keptHeading, d);
    } else if (m_nState == kResolve) {
      if (!StepAlongPath(&d)) {
        m_Path.SetLine(m_Position, m_Destination);
        m_nState = kMoving;
        m_bOnPosition = false;
        m_fPathPosition = 0;
        m_fResolveTimeLeft = 0;
      }
      CollisionsAfterStep(keptPosition, keptPoint, keptHeading, d);
      m_fResolveTimeLeft -= m_fDt;
      if (m_fResolveTimeLeft <= 0) {
        m_Path.SetLine(m_Position, m_Destination);
        m_nState = kMoving;
        m_Destination = kNone;
        m_fResolveTimeLeft = 0;
        m_fPathPosition = 0;
      }
    }
  }
  UpdateTransform(z0);
}

// Keeps its target in m_RoundCentre and m_RoundDestination, apart from m_Destination. Unlike the
// other two walks it compares all three coordinates, so a change of height alone also builds a new
// path.
void CUnit::FollowRoundPathTo(const D3DXVECTOR3& c, const D3DXVECTOR3& t) {
  const float z0 = m_Position.z;
  UpdateSpeed();
  if (m_nState == kAvoid) m_nState = kMoving;
  const double now = m_Clock.GetTime();
  if (m_fPauseUntil != 0) {
    if (double(m_fPauseUntil) > now) return;
    m_fPauseUntil = 0;
  }
  if (c != m_RoundCentre || t != m_RoundDestination) {
    m_RoundCentre = c;
    m_RoundDestination = t;
    m_bOnPosition = false;
    if (!m_Path.BuildRoundPath(m_Position, c, t)) {
      // Forgetting both points makes the next call try again, even with the same arguments.
      m_RoundCentre = m_RoundDestination = kNone;
      return;
    }
    m_nState = kMoving;
  } else {
    const float keptPosition = m_fPathPosition;
    const D3DXVECTOR3 keptPoint = m_Position, keptHeading = m_Heading;
    float d = 0;
    if (m_nState == kMoving) {
      if (!StepAlongPath(&d)) {
        m_Position = m_RoundDestination;
        m_bOnPosition = true;
        m_fPathPosition = 0;
      }
      CollisionsAfterStep(keptPosition, keptPoint, keptHeading, d);
    } else if (m_nState == kResolve) {
      if (!StepAlongPath(&d)) {
        if (!m_Path.BuildRoundPath(m_Position, m_RoundCentre, m_RoundDestination)) {
          m_nState = kMoving;
          m_RoundCentre = m_RoundDestination = kNone;
          m_bOnPosition = false;
        }
        m_fPathPosition = 0;
        m_fResolveTimeLeft = 0;
      }
      CollisionsAfterStep(keptPosition, keptPoint, keptHeading, d);
      m_fResolveTimeLeft -= m_fDt;
      // The state is tested too, because a failed rebuild above has already set the centre and
      // destination to kNone, and a path must not be built to those.
      if (m_fResolveTimeLeft <= 0 && m_nState == kResolve) {
        const bool built = m_Path.BuildRoundPath(m_Position, m_RoundCentre, m_RoundDestination);
        m_nState = kMoving;
        if (!built) m_RoundCentre = m_RoundDestination = kNone;
        m_fPathPosition = 0;
        m_fResolveTimeLeft = 0;
      }
    }
  }
  UpdateTransform(z0);
}

// Walks whatever path m_Path already holds, with no target, pause or collision check. At the end
// of the path the unit keeps its last position and only m_bOnPosition changes.
void CUnit::Move() {
  const float z0 = m_Position.z;
  UpdateSpeed();
  m_nState = kMoving;
  m_fPathPosition += m_fDt * m_fSpeed;
  float at = m_fPathPosition;
  D3DXVECTOR3 p = m_Position;
  if (m_Path.GetPosition(&at, &p)) {
    m_Position = p;
    m_Heading = m_Path.m_Direction;
    m_bOnPosition = false;
  } else {
    m_bOnPosition = true;
  }
  // The lookup works on a copy of the distance. Its adjusted value is taken over only for a loop,
  // so on an open path the position simply keeps growing past the end.
  if (m_Path.m_bLoop) m_fPathPosition = at;
  UpdateTransform(z0);
}

// An unchanged target returns true at once and keeps the progress along the path. After a failure
// the destination is forgotten, so the same target can be asked for again.
bool CUnit::BuildPath(const D3DXVECTOR3& t) {
  if (!NewTarget(t, m_Destination)) return true;
  m_Destination = t;
  m_bOnPosition = false;
  if (m_Path.BuildPath(m_Position, t)) {
    m_nState = kMoving;
    m_fPathPosition = 0;
    return true;
  }
  m_Destination = kNone;
  return false;
}

// Both checks come before the unit's own fields are written, so a refusal leaves its position,
// heading and path position as they were.
bool CUnit::MoveToPathPosition(float d) {
  // The lookup gets a pointer to d and may change it, so the arrival test below uses the value
  // asked for.
  const float asked = d;
  D3DXVECTOR3 p = m_Position;
  if (!m_Path.GetPosition(&d, &p)) {
    g_Log.Printf("Warning unable to set new path position, failed to get position from path.\n");
    LogName();
    return false;
  }
  if (m_pManager && m_pManager->IsPositionOccupied(p, this)) {
    g_Log.Printf("Warning unable to set new path position, collisions detected.\n");
    LogName();
    return false;
  }
  m_fPathPosition = d;
  m_Position = p;
  m_Heading = m_Path.m_Direction;
  m_bOnPosition = asked == m_Path.GetLength();
  // Projecting first makes the height handed to UpdateTransform the new one, so the limit on
  // height change does not slow this jump.
  ProjectOnSurface(m_Position.x, m_Position.y, &m_Position);
  UpdateTransform(m_Position.z);
  return true;
}

// Returns true without touching p when the unit takes no height from a surface or the surface is
// not ready. A point the surface has no height for still passes if a net node lies near: with
// cells of 0.5 by 0.5, within 1.0.
bool CUnit::ProjectOnSurface(float x, float y, D3DXVECTOR3* p) {
  if (!m_bPositionFromSurface || !m_pSurface || !m_pSurface->IsReady()) return true;
  if (m_pSurface->GetHeight(x, y, p)) return true;
  CUnitNet& net = m_pSurface->GetNet();
  CUnitNode* n = net.FindNearestNode(*p);
  return n && Distance(n->m_Position, *p) <= net.m_fCellSizeX + net.m_fCellSizeY;
}

// The lowest end of the armature's leaf bones in the unit's own frame, as the hierarchy last
// placed them, when it is on the ground: the foot the walker stands on. A leaf bone ends as far
// from its joint as its joint is from its parent's (a shin as long as the thigh).
bool CUnit::PlantedFoot(D3DXVECTOR3* pLocal) {
  if (!m_bFeetFound) {
    // Set before the search, so a unit without feet is not searched on every turn. Speed
    // animations added later are not looked at.
    m_bFeetFound = true;
    for (const TSpeedAnimation& a : m_SpeedAnimations) {
      if (a.m_pAnimation->m_nKind != 3 || !a.m_pAnimation->m_pTarget) continue;
      // Walks the hierarchy below the target with an explicit stack and collects its leaves, but
      // not the target itself. A target shared by several entries adds its leaves again, which
      // does not change the lowest one.
      std::vector<Object*> open{a.m_pAnimation->m_pTarget};
      while (!open.empty()) {
        Object* o = open.back();
        open.pop_back();
        if (o->m_Children.empty() && o != a.m_pAnimation->m_pTarget) m_Feet.push_back(o);
        open.insert(open.end(), o->m_Children.begin(), o->m_Children.end());
      }
    }
  }
  if (m_Feet.empty() || !m_pRootDummy) return false;
  D3DXMATRIX toUnit;
  // A root matrix that cannot be inverted, such as one with scale 0, gives no foot, and the unit
  // then turns about its own position.
  if (!D3DXMatrixInverse(&toUnit, nullptr, &m_pRootDummy->m_WorldMatrix)) return false;
  float lowest = FLT_MAX;
  for (Object* pFoot : m_Feet) {
    D3DXVECTOR3 end, world, local;
    end = *pFoot->GetLocalPosition();
    D3DXVec3TransformCoord(&world, &end, &pFoot->m_WorldMatrix);
    D3DXVec3TransformCoord(&local, &world, &toUnit);
    if (local.z < lowest) {
      lowest = local.z;
      *pLocal = local;
    }
  }
  // On the ground: within a few centimetres of the unit's root height.
  return std::fabs(lowest) < 0.05f;
}

// Shifts the drawn root so that the turn from the yaw last drawn to newTurn (the unit's scale,
// its user angles and its yaw) leaves the planted foot where it is; the shift is drawn back
// towards the unit's position by at most a small share of each step, which the foot does not show.
void CUnit::PivotAboutPlantedFoot(const D3DXMATRIX& scale, const D3DXMATRIX& user, const D3DXMATRIX& newTurn) {
  const float kDrawBack = 0.01f;  // of the step
  const float kJump = 1.0f;       // a move this long in one write is a placement, not a step
  D3DXVECTOR3 moved = m_Position - m_DrawnPosition;
  // FLT_MAX marks a unit not drawn yet. In that case, and after a jump, the old shift belongs to
  // another place and is dropped.
  if (m_DrawnPosition.x == FLT_MAX || std::hypot(moved.x, moved.y) > kJump) {
    m_PivotShift = D3DXVECTOR3(0, 0, 0);
    moved = D3DXVECTOR3(0, 0, 0);
  }
  D3DXVECTOR3 foot;
  if (m_fDrawnYaw != FLT_MAX && m_fDrawnYaw != m_fYaw && PlantedFoot(&foot)) {
    D3DXMATRIX oldR, oldTurn;
    D3DXMatrixRotationZ(&oldR, m_fDrawnYaw);
    // Uses the current scale and user angles with the old yaw, multiplied in the same order as
    // newTurn, so only the change of yaw is made up for.
    oldTurn = scale * user * oldR;
    D3DXVECTOR3 before, after;
    // Transforming as a normal leaves out translation, which gives the foot's offset from the
    // root.
    D3DXVec3TransformNormal(&before, &foot, &oldTurn);
    D3DXVec3TransformNormal(&after, &foot, &newTurn);
    // If a quarter turn takes the foot's offset from (0.2, 0) to (0, 0.2), the shift grows by
    // (0.2, -0.2) and the foot is drawn at (0.2, 0) again.
    m_PivotShift.x += before.x - after.x;
    m_PivotShift.y += before.y - after.y;
  }
  const float shift = std::hypot(m_PivotShift.x, m_PivotShift.y);
  // A move of 0.05 takes back at most 0.0005, and a unit turning on the spot keeps its whole
  // shift. The minimum stops the shift from passing zero.
  const float back = std::min(shift, kDrawBack * std::hypot(moved.x, moved.y));
  if (shift > 0) m_PivotShift *= (shift - back) / shift;
  m_DrawnPosition = m_Position;
}

void CUnit::WriteWorldMatrix() {
  D3DXMATRIX R, U, S, T, M, W, newTurn;
  D3DXMatrixRotationZ(&R, m_fYaw);
  D3DXMatrixRotationYawPitchRoll(&U, m_fUserAngleY, m_fUserAngleX, m_fUserAngleZ);
  M = U * R;
  D3DXMatrixScaling(&S, m_fScale, m_fScale, m_fScale);
  newTurn = S * M;
  // Must come before m_fDrawnYaw is overwritten, since it needs the old yaw, and before the
  // translation is built, since it updates m_PivotShift.
  PivotAboutPlantedFoot(S, U, newTurn);
  m_fDrawnYaw = m_fYaw;
  // The shift goes only into the drawn matrix. m_Position stays on the path, so steps and
  // collisions do not see it.
  D3DXMatrixTranslation(&T, m_Position.x + m_PivotShift.x, m_Position.y + m_PivotShift.y, m_Position.z);
  W = newTurn * T;
  if (m_pRootDummy) m_pRootDummy->SetLocalMatrix(W);
}

// Every walk ends here: height from the surface, then yaw from the heading, then the height limit,
// then the matrix. previousZ is the height before the step.
void CUnit::UpdateTransform(float previousZ) {
  ProjectOnSurface(m_Position.x, m_Position.y, &m_Position);
  D3DXVec3Normalize(&m_Heading, &m_Heading);
  m_fYaw = RotateTowards(YawOf(m_Heading));
  if (m_bPositionFromSurface) {
    const float limit = m_fDt * m_fZChangeSpeed;
    float z = m_Position.z;
    // With a step of 0.02 and a change speed of 2 the limit is 0.04, so going from height 1.0 to a
    // surface at 1.3 gives 1.04 and the rest follows in later steps.
    if (std::fabs(z - previousZ) > limit) z = previousZ + (z > previousZ ? limit : -limit);
    m_Position.z = z;
  }
  WriteWorldMatrix();
}

float CUnit::RotateTowards(float T) {
  if (!m_bSmoothRotation) return m_fYaw = T;
  // With acceleration on, the rate follows the walking speed instead: for speeds 1 to 3 and rates
  // 2 to 6, a speed of 2 turns at 4.
  float w = m_fRotationSpeed;
  // Equal speed limits leave no range to scale the turn rate over.
  if (m_bUseAcceleration && m_bUseRotAcceleration && m_fMaxSpeed != m_fMinSpeed)
    w = m_fMinRotSpeed + (m_fMaxRotSpeed - m_fMinRotSpeed) * (m_fSpeed - m_fMinSpeed) / (m_fMaxSpeed - m_fMinSpeed);
  // FLT_MAX means no yaw has been set, so the first call faces T at once.
  if (m_fYaw == FLT_MAX) m_fYaw = T;
  m_fYaw = Wrap(m_fYaw);
  T = Wrap(T);
  const float step = m_fDt * w;
  const float diff = std::fabs(std::fabs(T) - std::fabs(m_fYaw));
  // The second test covers the way through zero. From 6.2 to 0.1 the difference is 6.1 but the
  // short way only 0.18, so a step of 0.2 lands on T instead of passing it.
  if (step >= diff || step >= std::fabs(kTwoPi - diff)) return m_fYaw = T;
  return m_fYaw = StepYawTowards(m_fYaw, T, step);
}

// Ramps the turn rate over the angle turned, as UpdateSpeed does over the way walked. It needs the
// heading at the start of the turn, which TurnTowards and TurnAlongPath keep in
// m_RotationStartHeading.
float CUnit::RotateTowardsAccelerated(float T) {
  if (!m_bUseRotAcceleration) return RotateTowards(T);
  if (m_fYaw == FLT_MAX) m_fYaw = T;
  m_fYaw = Wrap(m_fYaw);
  T = Wrap(T);
  if (m_fDt * m_fRotationSpeed >= std::fabs(T - m_fYaw)) return m_fYaw = T;
  const D3DXVECTOR3& h = m_RotationStartHeading;
  float s;
  if (h == kNone) {
    s = m_fYaw;
  } else {
    // Repeats the angle rule of YawOf, so the start angle can be compared with T.
    s = std::asin(h.y / std::sqrt(h.x * h.x + h.y * h.y));
    if (std::isnan(s)) {
      s = float(M_PI) / 2;
    } else {
      if (h.x < 0) s = float(M_PI) - s;
      if (s < -float(M_PI) / 2) s += 5 * float(M_PI) / 2;
      else s += float(M_PI) / 2;
    }
  }
  // The whole turn the shorter way round: from 6.0 to 0.5 the plain difference is 5.5, so the turn
  // is 0.78.
  const float total = std::fabs(T - s) < float(M_PI) ? std::fabs(T - s) : kTwoPi - std::fabs(T - s);
  const bool shortWay = std::fabs(T - s) < float(M_PI);
  float u;
  if (shortWay)
    u = T >= s ? m_fYaw - s : m_fYaw - T;
  else
    u = Wrap(T < s ? m_fYaw - s : m_fYaw - T);
  const float A = m_fRotAccelerationAngle, D = m_fRotDecelerationAngle;
  float accel = A, decel = D;
  if (!(total > A + D)) {
    accel = A * total / (A + D);
    decel = total - accel;
  }
  float w = m_fMaxRotSpeed;
  if (u < accel) w = m_fMinRotSpeed + (m_fMaxRotSpeed - m_fMinRotSpeed) * u / A;
  if (total - u < decel) w = m_fMinRotSpeed + (m_fMaxRotSpeed - m_fMinRotSpeed) * (total - u) / D;
  // An angle outside the ramps can make the linear rate negative; its size is used so that the
  // step still goes towards T.
  return m_fYaw = StepYawTowards(m_fYaw, T, m_fDt * std::fabs(w));
}

// Call it every step until it returns true. m_Heading takes the new direction at once, while
// m_fYaw, the angle drawn, follows at the turn rate.
bool CUnit::TurnTowards(const D3DXVECTOR3& p) {
  if (p == m_Position) return true;
  if (m_RotationStartHeading == kNone) {
    // Must be stored before m_Heading is overwritten below; it stays fixed until the turn is done.
    m_RotationStartHeading = D3DXVECTOR3(m_Heading.x, m_Heading.y, 0);
    D3DXVec3Normalize(&m_RotationStartHeading, &m_RotationStartHeading);
  }
  D3DXVECTOR3 h(p.x - m_Position.x, p.y - m_Position.y, 0);
  // A point straight above or below keeps the current heading (it has no direction in x and y).
  if (h.x != 0 || h.y != 0) D3DXVec3Normalize(&m_Heading, &h);
  const float theta = YawOf(m_Heading);
  m_fYaw = RotateTowardsAccelerated(theta);
  // An exact comparison works because the rotation assigns the wrapped target itself once it is
  // within reach.
  const bool done = m_fYaw == Wrap(theta);
  if (done) m_RotationStartHeading = kNone;
  WriteWorldMatrix();
  return done;
}

// Turns on the spot towards the direction the path has 1.0 from its start; if the lookup fails
// there, the heading stays. The distance is a local value, so m_fPathPosition is not moved.
bool CUnit::TurnAlongPath(const D3DXVECTOR3& t) {
  if (t.x != m_Destination.x || t.y != m_Destination.y) {
    m_Destination = t;
    m_bOnPosition = false;
    const bool built = m_Path.BuildPath(m_Position, t);
    ReportPathFailure(t, !built);
    if (!built) {
      m_Destination = kNone;
      // Reports the turn as done when there is no path, so a caller waiting for it can go on.
      return true;
    }
    m_nState = kMoving;
  }
  float d = 1.0f;
  D3DXVECTOR3 p = m_Position;
  if (m_Path.GetPosition(&d, &p)) {
    D3DXVECTOR3 h(m_Path.m_Direction.x, m_Path.m_Direction.y, 0);
    if (h.x != 0 || h.y != 0) D3DXVec3Normalize(&m_Heading, &h);
  }
  if (m_RotationStartHeading == kNone) {
    m_RotationStartHeading = D3DXVECTOR3(m_Heading.x, m_Heading.y, 0);
    D3DXVec3Normalize(&m_RotationStartHeading, &m_RotationStartHeading);
  }
  const float theta = YawOf(m_Heading);
  m_fYaw = RotateTowardsAccelerated(theta);
  const bool done = m_fYaw == Wrap(theta);
  if (done) m_RotationStartHeading = kNone;
  WriteWorldMatrix();
  return done;
}

void CUnit::TurnAtOnce(const D3DXVECTOR3& p) {
  if (p == m_Position) return;
  D3DXVECTOR3 h(p.x - m_Position.x, p.y - m_Position.y, 0);
  if (h.x == 0 && h.y == 0) return;  // straight above or below: no direction to face
  D3DXVec3Normalize(&m_Heading, &h);
  m_fYaw = YawOf(m_Heading);
  WriteWorldMatrix();
}

// Tries five random nodes and writes p only on success. Without a ready surface the tries simply
// run out.
bool CUnit::FindRandomSurfacePosition(D3DXVECTOR3* p) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!m_pSurface || !m_pSurface->IsReady()) continue;
    CUnitNode* n = m_pSurface->GetNet().GetRandomNode();
    if (!n) continue;
    D3DXVECTOR3 q = n->m_Position;
    if (m_pManager && m_pManager->IsPositionOccupied(q, this)) continue;
    if (!ProjectOnSurface(q.x, q.y, &q)) continue;
    *p = q;
    return true;
  }
  return false;
}

bool CUnit::SetRandomPosition(const D3DXVECTOR3& centre, float r) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    // A draw of 32767 gives 6.2832, a full turn. The place lies on the circle of radius r, not
    // inside it.
    const float a = float(crt_rand()) * 0.00019175345f;
    D3DXVECTOR3 c(centre.x + r * std::cos(a), centre.y + r * std::sin(a), centre.z);
    if (m_pManager && m_pManager->IsPositionOccupied(c, this)) continue;
    // Applies the same rule as ProjectOnSurface: a point without a height is accepted only close
    // to a net node.
    if (m_bPositionFromSurface && m_pSurface && m_pSurface->IsReady() && !m_pSurface->GetHeight(c.x, c.y, &c)) {
      CUnitNet& net = m_pSurface->GetNet();
      CUnitNode* n = net.FindNearestNode(c);
      if (!n || Distance(n->m_Position, c) > net.m_fCellSizeX + net.m_fCellSizeY) continue;
    }
    m_Position = c;
    UpdateTransform(c.z);
    return true;
  }
  return false;
}

// Prefers a node in the ring between lower and upper. The fallback takes any free surface position
// and no longer keeps to the ring.
D3DXVECTOR3 CUnit::RandomSurfacePositionAround(const D3DXVECTOR3& centre, float lower, float upper) {
  if (m_pSurface && m_pSurface->IsReady())
    if (CUnitNode* n = m_pSurface->GetNet().GetRandomNodeInRing(lower, upper, centre)) return n->m_Position;
  D3DXVECTOR3 p;
  if (FindRandomSurfacePosition(&p)) {
    m_PlaceFailure.Succeeded();
    return p;
  }
  if (m_PlaceFailure.ShouldLog("around")) {
    g_Log.Printf("Units Warning: no free surface position found, (0, 0, 0) given.\n");
    LogName();
  }
  return D3DXVECTOR3(0, 0, 0);
}
