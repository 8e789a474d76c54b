/*
 * Holds one route at a time and turns a distance along it into a position and a heading. The build
 * functions fill the data for a spline, a polyline or a straight line and set m_nKind, which
 * decides what the readers look at. GetPosition does the walking: callers pass a growing distance,
 * and m_Position and m_Direction keep the last result, which some cases fall back on when they
 * have nothing new. Blending to another path and debug drawing read through GetPosition too, so
 * they have to mind that state.
 */
#include "Scripting/CPath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Graphics/CDebugInfo.h"
#include "Scripting/CUnitSurface.h"
#include "Utils/CLogFile.h"

namespace {

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

const D3DXCOLOR kBlue(0, 0, 1, 1), kRed(1, 0, 0, 1), kGreen(0, 1, 0, 1);

}  // namespace

// True while the distance lies on the route. Past the end of a spline, polyline or line it returns
// false but still gives the end point; with no route, or beyond an arc's sweep, pOut is left
// untouched.
bool CPath::GetPosition(float* pDistance, D3DXVECTOR3* pOut) {
  float& s = *pDistance;
  if (m_nKind != kNone && m_bLoop && s > GetLength()) {
    const float length = GetLength();
    // The wrapped distance goes back to the caller: 250 on a loop of length 100 becomes 50. An
    // empty loop is left alone, since fmod by 0 has no usable result.
    if (length > 0) s = std::fmod(s, length);
  }
  switch (m_nKind) {
    case kSmooth: {
      const float length = m_Curve.GetLength();
      const bool past = s > length;
      D3DXVECTOR3 p;
      // If the curve gives no point, the last known position is returned in its place.
      if (m_Curve.GetPoint(past ? length : s, &p)) {
        m_Position = p;
        m_Direction = m_Curve.m_Direction;
      }
      *pOut = m_Position;
      return !past;
    }
    case kPolyline: {
      if (m_Polyline.size() < 2) return false;
      const TPolylinePoint& last = m_Polyline.back();
      if (s > last.m_fDistance) {
        m_Position = last.m_Position;
        const D3DXVECTOR3 d = Normalized(last.m_Position - m_Polyline[m_Polyline.size() - 2].m_Position);
        if (D3DXVec3LengthSq(&d) > 0) m_Direction = d;  // repeated end points keep the heading
        *pOut = m_Position;
        return false;
      }
      for (size_t k = 1; k < m_Polyline.size(); ++k) {
        const TPolylinePoint &b = m_Polyline[k], &a = m_Polyline[k - 1];
        // Finds the first point strictly beyond s, so for s of 0 or more the segment has a length
        // above 0 and the division is sound. With points at 10 and 30 and s = 15 the weights are
        // 15/20 for the first and 5/20 for the second.
        if (!(b.m_fDistance > s)) continue;
        const float d0 = a.m_fDistance, d1 = b.m_fDistance;
        m_Position = a.m_Position * ((d1 - s) / (d1 - d0)) + b.m_Position * ((s - d0) / (d1 - d0));
        const D3DXVECTOR3 d = Normalized(b.m_Position - a.m_Position);
        if (D3DXVec3LengthSq(&d) > 0) m_Direction = d;
        *pOut = m_Position;
        return true;
      }
      return false;
    }
    case kLine: {
      // A line without length has no direction to walk, so the heading stays as it was.
      if (m_LineStart == m_LineEnd) {
        m_Position = m_LineStart;
        *pOut = m_Position;
        return false;
      }
      const float L = Distance(m_LineEnd, m_LineStart);
      const D3DXVECTOR3 u = Normalized(m_LineEnd - m_LineStart);
      const bool inside = s < L;
      m_Position = m_LineStart + u * (inside ? s : L);
      // The result is ignored here: a line goes on over ground without a height, while an arc
      // stops there.
      AdjustHeight(m_Position.x, m_Position.y, &m_Position);
      *pOut = m_Position;
      return inside;
    }
    case kArc: {
      if (!(m_fArcRadius > 0)) return false;
      // Distance over radius is the angle covered. With radius 10 and a sweep of 1.57, s = 5 gives
      // 0.5 and goes on, while s = 16 gives 1.6 and ends the walk.
      const float a = s / m_fArcRadius;
      if (!(a < m_fArcSweep)) return false;
      const float theta = m_nArcTurning == 1 ? m_fArcStartAngle - a : m_fArcStartAngle + a;
      const float x = std::cos(theta) * m_fArcRadius + m_ArcCentre.x;
      const float y = std::sin(theta) * m_fArcRadius + m_ArcCentre.y;
      // Starts from the last height, which stands unless the surface supplies a new one. Working
      // on a copy leaves m_Position unchanged when AdjustHeight refuses the point.
      D3DXVECTOR3 p(x, y, m_Position.z);
      if (!AdjustHeight(x, y, &p)) return false;
      m_Position = p;
      *pOut = p;
      // The heading is the radius turned by a quarter. At angle 0 with turning 1 the offset (r, 0)
      // gives (0, -1), which matches the falling angle above; otherwise it gives (0, 1).
      const float k = m_nArcTurning == 1 ? 1.0f : -1.0f;
      m_Direction = Normalized(D3DXVECTOR3((y - m_ArcCentre.y) * k, -(x - m_ArcCentre.x) * k, 0));
      return true;
    }
    default:
      return false;
  }
}

// False means the point is too far off the surface to walk on. Without a ready surface, or with
// surface heights off, each point passes. Where the surface has no height, a point still passes if
// its nearest node lies within one cell width plus one cell height, so 100 for cells of 50 by 50.
bool CPath::AdjustHeight(float x, float y, D3DXVECTOR3* p) {
  if (!m_bUseSurfaceHeights) return true;
  if (!m_pSurface || !m_pSurface->IsReady() || m_pSurface->GetHeight(x, y, p)) return true;
  CUnitNet& net = m_pSurface->GetNet();
  CUnitNode* n = net.FindNearestNode(*p);
  return n && Distance(n->m_Position, *p) <= net.m_fCellSizeX + net.m_fCellSizeY;
}

float CPath::GetLength() {
  switch (m_nKind) {
    case kSmooth:
      return m_Curve.GetLength();
    case kPolyline:
      return m_Polyline.empty() ? 0.0f : m_Polyline.back().m_fDistance;
    case kLine:
      return Distance(m_LineEnd, m_LineStart);
    case kArc:
      return m_fArcSweep * m_fArcRadius;
    default:
      return 0;
  }
}

// Each point stores the running distance from the start, which GetPosition searches and GetLength
// reads. Points (0,0,0), (3,4,0), (3,4,12) get 0, 5 and 17, or 0, 5 and 5 when measured
// horizontally.
void CPath::AppendPolyline(const D3DXVECTOR3& p, bool horizontal) {
  if (m_Polyline.empty()) {
    m_Polyline.push_back({0, p});
    return;
  }
  const D3DXVECTOR3& q = m_Polyline.back().m_Position;
  const float d = horizontal ? std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)) : Distance(p, q);
  m_Polyline.push_back({m_Polyline.back().m_fDistance + d, p});
}

bool CPath::BuildPath(const D3DXVECTOR3& from, const D3DXVECTOR3& to) {
  m_bLoop = false;
  // Whatever happens below, the old route is gone: a failed build never walks it again.
  Clear();
  CUnitNode* goal = m_pSurface ? m_pSurface->FindNodeNear(to.x, to.y) : nullptr;
  // The goal test also covers a null surface, because that leaves the goal null and the second
  // test is not reached.
  if (!goal || !m_pSurface->IsReady()) return false;
  m_Nodes.clear();
  if (!m_pSurface->GetNet().FindPathFromPosition(from, goal, &m_Nodes, m_bThinNetPaths)) return false;
  // The route ends at the requested x and y rather than at the node, with the node's height.
  const D3DXVECTOR3 end(to.x, to.y, goal->m_Position.z);
  if (m_Nodes.size() < 6) {
    m_nKind = kPolyline;
    m_Polyline.push_back({0, from});
    for (CUnitNode* n : m_Nodes) AppendPolyline(n->m_Position, false);
    const D3DXVECTOR3& g = goal->m_Position;
    const float d = std::sqrt((end.x - g.x) * (end.x - g.x) + (end.y - g.y) * (end.y - g.y));
    // Skipped when the target lies right on the goal node, which would add a segment without
    // length.
    if (d > 0) m_Polyline.push_back({m_Polyline.back().m_fDistance + d, end});
  } else {
    m_nKind = kSmooth;
    m_Curve.Clear();
    m_Curve.AddPoint(from);
    // The first and last nodes are left out, as the exact start and end points take their places
    // on the curve.
    for (size_t k = 1; k + 1 < m_Nodes.size(); ++k) m_Curve.AddPoint(m_Nodes[k]->m_Position);
    m_Curve.AddPoint(end);
  }
  return true;
}

// Two or three points make a polyline, four or more a spline. The old route is cleared before the
// count is checked, so a refused call leaves no path.
bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3>& points) {
  Clear();
  m_bLoop = false;
  if (points.size() < 2) {
    g_Log.Printf("Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n");
    return false;
  }
  if (points.size() <= 3) {
    m_nKind = kPolyline;
    for (const D3DXVECTOR3& p : points) AppendPolyline(p, false);
  } else {
    m_nKind = kSmooth;
    for (const D3DXVECTOR3& p : points) m_Curve.AddPoint(p);
  }
  return true;
}

bool CPath::BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points) {
  Clear();
  m_bLoop = false;
  if (points.size() < 2) {
    g_Log.Printf("Error at function CPath::BuildCustomPathPolyline not enough points, must be at least 2.\n");
    return false;
  }
  m_nKind = kPolyline;
  for (const D3DXVECTOR3& p : points) AppendPolyline(p, false);
  return true;
}

// Data of an earlier spline or polyline stays in place but is not read while the kind is kLine.
// Equal end points keep the old heading.
void CPath::SetLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to) {
  m_bLoop = false;
  m_LineStart = from;
  m_LineEnd = to;
  m_nKind = kLine;
  if (from != to) m_Direction = Normalized(to - from);
}

// Lays a spline from S to E around the centre C: the two ends and nine points between, with the
// radius passing evenly from one end's distance to the other's. S at (10,0) and E at (0,20) from C
// give a quarter turn, and the fifth point lies at 45 degrees with radius 15.
bool CPath::BuildRoundPath(const D3DXVECTOR3& S, const D3DXVECTOR3& C, const D3DXVECTOR3& E) {
  m_bLoop = false;
  m_nKind = kSmooth;
  m_Curve.Clear();
  D3DXVECTOR3 a = S - C, b = E - C;
  const float ra = D3DXVec3Length(&a), rb = D3DXVec3Length(&b);
  a = Normalized(a);
  b = Normalized(b);
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &b, &a);
  // This form gives an angle from 0 to pi, so the turn takes the shorter way round; its side has
  // to be found separately.
  const float phi = std::atan2(D3DXVec3Length(&cross), D3DXVec3Dot(&a, &b));
  // q is b turned clockwise by a quarter. If a lies within 90 degrees of q, then b is
  // counterclockwise from a, and the rotation steps are positive.
  const D3DXVECTOR3 q(b.y, -b.x, 0);
  D3DXVec3Cross(&cross, &a, &q);
  const bool counterClockwise = std::atan2(D3DXVec3Length(&cross), D3DXVec3Dot(&a, &q)) < 1.5707964f;
  m_Curve.AddPoint(S);
  for (int i = 1; i <= 9; ++i) {
    const float step = float(i) * phi * 0.1f;
    D3DXMATRIX r;
    D3DXMatrixRotationZ(&r, counterClockwise ? step : -step);
    D3DXVECTOR3 turned;
    D3DXVec3TransformNormal(&turned, &a, &r);
    const float radius = (1 - 0.1f * float(i)) * ra + 0.1f * float(i) * rb;
    m_Curve.AddPoint(C + turned * radius);
  }
  m_Curve.AddPoint(E);
  return true;
}

// Replaces this path with a link from its position at s to the new path. The start position and
// heading are read first, because building the link overwrites this route. Sampling the new path
// moves that path's stored position and heading as well.
bool CPath::BuildIntermediatePath(float s, CPath* pNew, float* pJoin, float x) {
  if (!pNew) {
    g_Log.Printf("Error at function CPath::BuildIntermediatePath, new path is null.\n");
    return false;
  }
  D3DXVECTOR3 p0;
  float at = s;
  if (!GetPosition(&at, &p0)) {
    g_Log.Printf("Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n");
    return false;
  }
  const D3DXVECTOR3 d0 = m_Direction;
  const float length = pNew->GetLength();
  // A path that does not loop is read just short of its end: the last sample's distance lies
  // past it by rounding, and a blend longer than the rest of the path arrives at its end.
  const float last = pNew->m_bLoop ? FLT_MAX : length * 0.999999f;
  D3DXVECTOR3 pn(0, 0, 0);
  float sn = 0, best = FLT_MAX;
  // Looks for the nearest of 31 samples, a thirtieth of the length apart; on a path of 300 that is
  // one in 10 units. The first of equally near samples wins.
  for (int c = 0; c <= 30; ++c) {
    float d = std::min(float(c) * (length * 0.033333335f), last);
    // GetPosition may wrap the distance it is given, so the requested value is kept apart.
    const float asked = d;
    D3DXVECTOR3 p;
    if (!pNew->GetPosition(&d, &p)) {
      g_Log.Printf("Error at function CPath::BuildIntermediatePath, failed to get nearest position on new path.\n");
      return false;
    }
    const float e = Distance(p, p0);
    if (e < best) best = e, pn = p, sn = asked;
  }
  if (x == 0) {
    SetLine(p0, pn);
    return true;
  }
  // From here the old route is gone. A failure below leaves this path empty, while the failures
  // above leave it as it was.
  Clear();
  m_bLoop = false;
  m_nKind = kSmooth;
  m_Curve.AddPoint(p0);
  // A point a third of x ahead on the old heading, and one a third of x before the join on the new
  // heading, make the curve leave and arrive in line with both paths. For x = 30 each lies 10
  // units from its end.
  m_Curve.AddPoint(p0 + d0 * (x / 3));
  const float join = std::min(sn + x, last);
  float read = join;
  D3DXVECTOR3 p2;
  if (!pNew->GetPosition(&read, &p2)) {
    g_Log.Printf("Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n");
    Clear();
    return false;
  }
  // Has to be read right after the GetPosition call for the join, since m_Direction belongs to the
  // last position read.
  const D3DXVECTOR3 d2 = pNew->m_Direction;
  m_Curve.AddPoint(p2 - d2 * (x / 3));
  m_Curve.AddPoint(p2);
  *pJoin = join;
  return true;
}

// The loop flag, the last position and heading, and the line and arc values survive; builders that
// must not loop reset the flag themselves.
void CPath::Clear() {
  m_nKind = kNone;
  m_Nodes.clear();
  m_Polyline.clear();
  m_Curve.Clear();
}

// Draws a stem of height s with four legs spreading from p to s / 4 around its top, tied by two
// crossing bars.
void CPath::DrawMarker(CDebugInfo* pInfo, const D3DXVECTOR3& p, const D3DXCOLOR& colour, float s) {
  const D3DXVECTOR3 top(p.x, p.y, p.z + s);
  const D3DXVECTOR3 xp(p.x + s / 4, p.y, p.z + s), xm(p.x - s / 4, p.y, p.z + s);
  const D3DXVECTOR3 yp(p.x, p.y + s / 4, p.z + s), ym(p.x, p.y - s / 4, p.z + s);
  pInfo->AddLine(p, top, colour);
  pInfo->AddLine(p, xp, colour);
  pInfo->AddLine(p, xm, colour);
  pInfo->AddLine(p, yp, colour);
  pInfo->AddLine(p, ym, colour);
  pInfo->AddLine(xp, xm, colour);
  pInfo->AddLine(yp, ym, colour);
}

void CPath::DrawDebug(CDebugInfo* pInfo) {
  const float size = m_pSurface ? std::max(m_pSurface->GetNet().m_fCellSizeX, m_pSurface->GetNet().m_fCellSizeY) : 100.0f;
  const bool loop = m_bLoop;
  // The route is drawn as an open one. The flag is put back at the end, so an early return in
  // between would lose it.
  m_bLoop = false;
  if (m_nKind == kSmooth && !m_Curve.m_Points.empty()) {
    const float length = m_Curve.GetLength();
    CSpline& spline = m_Curve.m_Spline;
    D3DXVECTOR3 previous = spline.m_Points.empty() ? m_Curve.m_Points.front() : spline.m_Points.front().m_Position;
    const D3DXVECTOR3 keepDirection = spline.m_Direction;
    for (int i = 0; i < 1000; ++i) {
      D3DXVECTOR3 p;
      // Samples the spline itself rather than GetPosition, so the path's own position and heading
      // stay out of it; the spline's heading is put back after the loop.
      if (!spline.GetPoint(float(i) * 0.001f * length, &p)) continue;
      pInfo->AddLine(previous, p, kBlue);
      previous = p;
    }
    spline.m_Direction = keepDirection;
    for (const auto& sp : spline.m_Points) pInfo->AddMarker(5, sp.m_Position, kBlue);
    // GetPosition overwrites both, and drawing must not move whoever is walking the path.
    const D3DXVECTOR3 keepPosition = m_Position, keepHeading = m_Direction;
    D3DXVECTOR3 p;
    float d = 0;
    GetPosition(&d, &p);
    DrawMarker(pInfo, p, kRed, size);
    // Slightly short of the end, so that rounding does not put the distance past it.
    d = length - 0.01f;
    GetPosition(&d, &p);
    DrawMarker(pInfo, p, kRed, size);
    m_Position = keepPosition, m_Direction = keepHeading;
  } else if (m_nKind == kPolyline && m_Polyline.size() >= 2) {
    DrawMarker(pInfo, m_Polyline.front().m_Position, kRed, size);
    for (size_t k = 1; k < m_Polyline.size(); ++k)
      pInfo->AddLine(m_Polyline[k - 1].m_Position, m_Polyline[k].m_Position, k % 2 ? kBlue : kRed);
    DrawMarker(pInfo, m_Polyline.back().m_Position, kRed, size);
  } else if (m_nKind == kLine) {
    pInfo->AddLine(m_LineStart, m_LineEnd, kBlue);
  } else if (m_nKind == kArc) {
    const D3DXVECTOR3 keepPosition = m_Position, keepHeading = m_Direction;
    // Nine chords, each a tenth of the arc, reach to nine tenths of it. The full length would
    // fail, as GetPosition takes only angles below the sweep.
    const float d = m_fArcSweep * m_fArcRadius * 0.1f;
    for (int i = 1; i <= 9; ++i) {
      D3DXVECTOR3 a, b;
      float da = float(i - 1) * d, db = float(i) * d;
      if (GetPosition(&da, &a) && GetPosition(&db, &b)) pInfo->AddLine(a, b, kGreen);
    }
    m_Position = keepPosition, m_Direction = keepHeading;
  }
  m_bLoop = loop;
}
