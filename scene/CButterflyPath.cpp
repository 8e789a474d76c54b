/*
 * Builds a random smooth curve through a vertical cylinder and turns a time into a position, a
 * heading and a banked matrix on it. Points, tangents and cumulative lengths are parallel arrays
 * that grow and shrink together, and a segment joins two neighbouring entries. The path is built
 * on the first request for a pose, matrix or duration if none exists, so the area, height and
 * boxes must be set before that. Speed turns time into distance, the distance picks a segment, and
 * the bank compares two headings a moment apart.
 */
#include "CButterflyPath.h"

#include <algorithm>
#include <cmath>

#include "Windows/WinCrt.h"

namespace {

const float kPi = 3.14159265358979f;

float Unit() { return float(crt_rand()) / 32767.0f; }

// Odd: positive.
float RandomSign() { return (crt_rand() & 1) ? 1.0f : -1.0f; }

float XYDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

D3DXVECTOR3 Hermite(const D3DXVECTOR3& a, const D3DXVECTOR3& ta, const D3DXVECTOR3& b, const D3DXVECTOR3& tb, float u) {
  D3DXVECTOR3 p;
  D3DXVec3Hermite(&p, &a, &ta, &b, &tb, u);
  return p;
}

// The comparisons are strict: a point on a face counts as outside.
bool Inside(const CButterflyPath::TBox& box, const D3DXVECTOR3& p) {
  return p.x > box.m_Min.x && p.y > box.m_Min.y && p.z > box.m_Min.z && p.x < box.m_Max.x && p.y < box.m_Max.y &&
         p.z < box.m_Max.z;
}

}  // namespace

CButterflyPath::CButterflyPath(float speed, float tangentLength, float stepLength)
    : m_fSpeed(speed), m_fTangentLength(tangentLength), m_fStepLength(stepLength) {
  D3DXMatrixIdentity(&m_LastBasis);
}

D3DXVECTOR3 CButterflyPath::RandomStartPoint() {
  const float a = float(crt_rand()) * 2 * kPi / 32767.0f;
  const float R = m_fAreaRadius, H = m_fAreaHeight;
  return D3DXVECTOR3(m_AreaCentre.x + std::cos(a) * (R - kRimInset), m_AreaCentre.y + std::sin(a) * (R - kRimInset),
                     m_AreaCentre.z + H * Unit() - H / 2);
}

// Generate loops until a point passes the rim, so an infinite or NaN radius and a step of zero or
// less must be refused before that loop starts.
bool CButterflyPath::UsableCylinder() const {
  return std::isfinite(m_fAreaRadius) && m_fAreaRadius > kRimInset && std::isfinite(m_fAreaHeight) &&
         m_fAreaHeight >= 0 && std::isfinite(m_fStepLength) && m_fStepLength > 0 && std::isfinite(m_fTangentLength);
}

void CButterflyPath::Restart() {
  m_Points.clear();
  m_Tangents.clear();
  m_Lengths.clear();
  const D3DXVECTOR3 start = RandomStartPoint();
  m_Points.push_back(start);
  // The first tangent aims at the centre itself, so the flight starts inwards and also slopes
  // towards the centre's height.
  m_Tangents.push_back(Normalized(m_AreaCentre - start) * m_fTangentLength);
  m_Lengths.push_back(0);
}

void CButterflyPath::Generate() {
  m_bChord = false;
  if (!UsableCylinder()) {
    MakeChord();
    return;
  }
  Restart();
  int failures = 0, calls = 0;
  while (XYDistance(m_Points.back(), m_AreaCentre) <= m_fAreaRadius) {
    if (++calls > kMaxSegmentCalls) {
      MakeChord();
      return;
    }
    if (m_Points.size() > kMaxPoints) {
      Restart();
      failures = 0;
      continue;
    }
    if (AddSegment()) continue;
    // The count grows over successive dead ends: the first removes one point, the third removes
    // three, so the path backs out further each time. When even the start is removed, a new one is
    // drawn and the count begins again.
    ++failures;
    for (int i = 0; i < failures && !m_Points.empty(); ++i) {
      m_Points.pop_back();
      m_Tangents.pop_back();
      m_Lengths.pop_back();
    }
    if (m_Points.empty()) {
      Restart();
      failures = 0;
    }
  }
}

void CButterflyPath::MakeChord() {
  m_bChord = true;
  m_Points.clear();
  m_Tangents.clear();
  m_Lengths.clear();
  const float R = std::isfinite(m_fAreaRadius) ? std::max(m_fAreaRadius, 0.0f) : 0.0f;
  const float H = std::isfinite(m_fAreaHeight) ? std::max(m_fAreaHeight, 0.0f) : 0.0f;
  const float a = float(crt_rand()) * 2 * kPi / 32767.0f;
  const D3DXVECTOR3 dir(std::cos(a), std::sin(a), 0);
  D3DXVECTOR3 centre = m_AreaCentre;
  centre.z += H * Unit() - H / 2;
  // With a radius of 10 the chord runs from 9.99 on one side to 10.01 on the other, so it ends
  // outside the rim as a random path does.
  const D3DXVECTOR3 start = centre + dir * (R - kRimInset);
  const D3DXVECTOR3 end = centre - dir * (R + kRimInset);
  const float tangentLength = std::isfinite(m_fTangentLength) ? m_fTangentLength : 0.0f;
  const D3DXVECTOR3 tangent = -dir * tangentLength;
  m_Points = {start, end};
  m_Tangents = {tangent, tangent};
  m_Lengths = {0, SegmentLength(start, tangent, end, tangent)};
}

float CButterflyPath::SegmentLength(const D3DXVECTOR3& a, const D3DXVECTOR3& ta, const D3DXVECTOR3& b,
                                    const D3DXVECTOR3& tb) {
  float sum = 0;
  D3DXVECTOR3 previous = a;
  for (float u = 0; u < 1; u += 0.01f) {
    const D3DXVECTOR3 p = Hermite(a, ta, b, tb, u);
    const D3DXVECTOR3 step = p - previous;
    sum += D3DXVec3Length(&step);
    previous = p;
  }
  return sum;
}

bool CButterflyPath::AddSegment() {
  const D3DXVECTOR3 L = m_Points.back(), T = m_Tangents.back();
  for (int attempt = 0; attempt < kSegmentAttempts; ++attempt) {
    // Multiplying the draws favours gentle turns: three average 1/8 of 90 degrees, about 11, and
    // four average 1/16 of 45 degrees, about 3. Sharp turns stay possible but rare.
    float yaw = Unit() * Unit() * Unit() * (kPi / 2);
    yaw *= RandomSign();
    float pitch = Unit() * Unit() * Unit() * Unit() * (kPi / 4);
    pitch *= RandomSign();
    // This axis is horizontal and at right angles to T, so turning about it tilts the heading up
    // or down. Vectors are rows here, so the pitch acts before the yaw.
    const D3DXVECTOR3 axis(T.y, -T.x, 0);
    D3DXMATRIX turnPitch, turnYaw;
    D3DXMatrixRotationAxis(&turnPitch, &axis, pitch);
    D3DXMatrixRotationZ(&turnYaw, yaw);
    const D3DXMATRIX M = turnPitch * turnYaw;
    D3DXVECTOR3 turned;
    D3DXVec3TransformNormal(&turned, &T, &M);
    const D3DXVECTOR3 N = L + Normalized(turned) * m_fStepLength;

    // The new tangent is the old one mirrored about the chord: the segment is symmetric.
    const D3DXVECTOR3 C = N - L;
    const D3DXVECTOR3 c = Normalized(C);
    const float lengthT = D3DXVec3Length(&T), lengthC = D3DXVec3Length(&C);
    // Rounding can push the quotient slightly past 1, hence the clamp; a zero length would divide
    // by zero and counts as straight ahead.
    const float cosPhi =
        lengthT > 0 && lengthC > 0 ? std::clamp(D3DXVec3Dot(&C, &T) / (lengthC * lengthT), -1.0f, 1.0f) : 1.0f;
    // With c = (1, 0, 0) and T = (1, 1, 0), cosPhi * lengthT is 1, and (2, 0, 0) - T gives the
    // mirrored (1, -1, 0).
    const D3DXVECTOR3 Tn = Normalized(c * (2 * cosPhi * lengthT) - T) * m_fTangentLength;

    // Nothing is stored until the height and box tests pass, so a false return leaves the three
    // arrays as they were.
    if (std::fabs(N.z - m_AreaCentre.z) > m_fAreaHeight / 2) continue;
    if (!m_ForbiddenBoxes.empty()) {
      bool blocked = false;
      // Counted, not summed in steps of 0.1: the last sample is the new point itself.
      for (int k = 0; k <= kBoxSamples && !blocked; ++k) {
        const D3DXVECTOR3 p = Hermite(L, T, N, Tn, float(k) / kBoxSamples);
        for (const TBox& box : m_ForbiddenBoxes) blocked = blocked || Inside(box, p);
      }
      if (blocked) continue;
    }
    m_Points.push_back(N);
    m_Tangents.push_back(Tn);
    m_Lengths.push_back(m_Lengths.back() + SegmentLength(L, T, N, Tn));
    return true;
  }
  return false;
}

D3DXVECTOR3 CButterflyPath::PositionAt(float t, bool flag) {
  const float d = m_fSpeed * t;
  const float total = m_Lengths.back();
  const int segments = int(m_Lengths.size()) - 1;
  int i = m_nCachedSegment;
  if (!(t >= m_fCachedStart && t <= m_fCachedEnd)) {
    // For lengths 0, 5, 9 and d = 6, two entries are not above d, so i = 1 and u = (6 - 5) / 4 =
    // 0.25. The last length is left out of the count because no segment begins there.
    i = int(std::count_if(m_Lengths.begin(), m_Lengths.end() - 1, [d](float l) { return l <= d; })) - 1;
    if (d > total && flag) m_bFinished = true;
    i = std::clamp(i, 0, segments - 1);
    m_nCachedSegment = i;
    m_fCachedStart = m_Lengths[i] / m_fSpeed;
    m_fCachedEnd = m_Lengths[i + 1] / m_fSpeed;
  }
  const float span = m_Lengths[i + 1] - m_Lengths[i];
  const float u = span > 0 ? (std::min(d, total) - m_Lengths[i]) / span : 0.0f;
  return Hermite(m_Points[i], m_Tangents[i], m_Points[i + 1], m_Tangents[i + 1], u);
}

CButterflyPath::TPose CButterflyPath::Evaluate(float t, bool flag) {
  if (m_Points.empty()) Generate();
  TPose pose;
  pose.m_Position = PositionAt(t, flag);
  // The heading is the difference to the position 0.1 s later. That call passes false, so looking
  // ahead cannot finish the flight early.
  pose.m_Direction = Normalized(PositionAt(t + 0.1f, false) - pose.m_Position);
  return pose;
}

D3DXMATRIX CButterflyPath::GetMatrix(float t) {
  const TPose pose = Evaluate(t, true);
  const D3DXVECTOR3& f = pose.m_Direction;
  D3DXMATRIX translation;
  D3DXMatrixTranslation(&translation, pose.m_Position.x, pose.m_Position.y, pose.m_Position.z);

  // Rows: local x to the side, local y along the heading, local z up. A heading without an x-y
  // part has no side: the previous orientation stays.
  const float flat = std::sqrt(f.x * f.x + f.y * f.y);
  if (flat > 0) {
    const D3DXVECTOR3 side = Normalized(D3DXVECTOR3(f.y, -f.x, 0));
    // This is perpendicular to the heading: its dot product with f cancels to zero, and its z part
    // is positive whenever flat is.
    const D3DXVECTOR3 up = Normalized(D3DXVECTOR3(-f.x * f.z, -f.y * f.z, f.x * f.x + f.y * f.y));
    D3DXMATRIX& b = m_LastBasis;
    D3DXMatrixIdentity(&b);
    b._11 = side.x, b._12 = side.y, b._13 = side.z;
    b._21 = f.x, b._22 = f.y, b._23 = f.z;
    b._31 = up.x, b._32 = up.y, b._33 = up.z;
  }

  const TPose ahead = Evaluate(t + 0.3f, false);
  const D3DXVECTOR3& f2 = ahead.m_Direction;
  const float flat2 = std::sqrt(f2.x * f2.x + f2.y * f2.y);
  float roll = m_fLastRoll;
  if (!(flat2 < 0.000001f) && flat > 0) {
    const float cosine = (f.x * f2.x + f.y * f2.y) / (flat * flat2);
    const float angle = cosine <= 1 ? std::acos(std::max(cosine, -1.0f)) : 0.0f;
    // The bank is three times the heading change over 0.3 s, capped at 60 degrees: a 10 degree
    // turn banks by 30, one of 20 or more by 60.
    roll = std::min(3 * angle, 1.0471976f);
    if (f.y * f2.x - f.x * f2.y < 0) roll = -roll;
    m_fLastRoll = roll;
  }
  D3DXMATRIX bank;
  D3DXMatrixRotationY(&bank, roll);
  // Row vectors apply the factors from left to right: roll about the local heading axis first,
  // then orient, then move into place.
  return bank * m_LastBasis * translation;
}

float CButterflyPath::GetDuration() {
  if (m_Points.empty()) Generate();
  return m_Lengths.back() / m_fSpeed;
}
