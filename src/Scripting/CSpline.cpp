/*
 * Turns a list of points into a curve that is read by distance travelled. CBezierCurve chains
 * cubic segments as points arrive, and Resample then reads that chain at even steps into a
 * CSpline, whose pieces tabulate their own length. The costly work is put off: adding a point only
 * marks the spline or the resampling stale, and the next GetPoint or GetLength rebuilds it. A
 * successful GetPoint also leaves the tangent in m_Direction, so read that straight after the
 * call.
 */
#include "Scripting/CSpline.h"

#include "Utils/CLogFile.h"

namespace {

// The weights are those of a cubic Bezier and sum to 1. A parameter outside 0 to 1 continues the
// same cubic, which CBezierCurve::Evaluate relies on when it looks 0.01 past the end for its
// tangent.
D3DXVECTOR3 Bezier(const D3DXVECTOR3 p[4], float uf) {
  const double u = uf, v = 1.0 - u;
  const double w0 = v * v * v, w1 = 3 * u * v * v, w2 = 3 * u * u * v, w3 = u * u * u;
  return D3DXVECTOR3(float(w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x),
                     float(w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y),
                     float(w0 * p[0].z + w1 * p[1].z + w2 * p[2].z + w3 * p[3].z));
}

float Length(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = b - a;
  return D3DXVec3Length(&d);
}

D3DXVECTOR3 Mid(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a + (b - a) * 0.5f; }

// The share of x in a range that may be empty (repeated points): the start then.
float Fraction(float x, float from, float to) { return to > from ? (x - from) / (to - from) : 0.0f; }

}  // namespace

// ---- CSpline ----

D3DXVECTOR3 CSpline::TSplineSegment::At(float t) const {
  D3DXVECTOR3 out;
  D3DXVec3CatmullRom(&out, &m_P[0], &m_P[1], &m_P[2], &m_P[3], t);
  return out;
}

// Works in two passes. The first measures the piece by short chords, the second stores which share
// of that length is reached at each of the m_nSteps even parameters. Evaluate inverts this table.
void CSpline::TSplineSegment::Tabulate() {
  float length = 0;
  D3DXVECTOR3 previous = m_P[1];
  // The bound lies just above 1 so that rounding in the repeatedly added t does not drop the last
  // chord, which ends on m_P[2].
  for (float t = 0.1f; t < 1.000001f; t += 0.05f) {
    const D3DXVECTOR3 p = At(t);
    length += Length(previous, p);
    previous = p;
  }
  m_fLength = length;
  m_Table.assign(size_t(m_nSteps) + 1, 0.0f);
  float accumulated = 0;
  previous = m_P[1];
  for (int i = 1; i <= m_nSteps; ++i) {
    const D3DXVECTOR3 p = At(float(i) / float(m_nSteps));
    accumulated += Length(previous, p);
    previous = p;
    // A piece of no length is read evenly by its parameter.
    m_Table[size_t(i)] = length > 0 ? accumulated / length : float(i) / float(m_nSteps);
  }
  // The two passes use different chords, so their sums differ a little and the last share may miss
  // 1. Pinning it keeps a = 1 inside the table; otherwise Evaluate could run off the end and log
  // an error.
  m_Table[size_t(m_nSteps)] = 1.0f;
}

// Takes a share of the piece's length, 0 to 1, finds the first entry not below it and interpolates
// inside that step. With 10 steps, m_Table[3] = 0.2 and m_Table[4] = 0.4, a = 0.3 lies halfway
// through step 4, so t = (0.5 + 3) / 10 = 0.35. A share above 1 is logged and gives the end point,
// with m_Direction left as it was.
D3DXVECTOR3 CSpline::TSplineSegment::Evaluate(float a) {
  for (int i = 1; i <= m_nSteps; ++i) {
    if (a > m_Table[size_t(i)]) continue;
    const float t = (Fraction(a, m_Table[size_t(i) - 1], m_Table[size_t(i)]) + float(i - 1)) / float(m_nSteps);
    const D3DXVECTOR3 p = At(t);
    // The tangent is a backward difference, so at t = 1 it still looks along this piece; at t = 0
    // the cubic is continued slightly before its start.
    D3DXVECTOR3 d = p - At(t - 0.01f);
    D3DXVec3Normalize(&m_Direction, &d);
    return p;
  }
  g_Log.Printf("Error! %f\n", double(a));
  return m_P[2];
}

// Makes n - 1 pieces from n points. A Catmull-Rom piece runs between its two middle points, so the
// end points are doubled to reach them: five points give 0012, 0123, 1234 and 2344. With fewer
// than two points the spline stays dirty and has no pieces, so GetPoint returns false.
void CSpline::Build() {
  m_Segments.clear();
  const size_t n = m_Points.size();
  if (n < 2) {
    g_Log.Printf("Error: spline must have more than one point!");
    return;
  }
  m_bDirty = false;
  auto P = [this](size_t k) { return m_Points[k].m_Position; };
  auto add = [this](const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& d) {
    auto s = std::make_shared<TSplineSegment>();
    s->m_P[0] = a, s->m_P[1] = b, s->m_P[2] = c, s->m_P[3] = d;
    m_Segments.push_back(s);
  };
  if (n == 2)
    add(P(0), P(0), P(1), P(1));
  else
    add(P(0), P(0), P(1), P(2));
  for (size_t k = 0; k + 4 <= n; ++k) add(P(k), P(k + 1), P(k + 2), P(k + 3));
  if (n >= 3) add(P(n - 3), P(n - 2), P(n - 1), P(n - 1));
  float start = 0;
  m_Points[0].m_fLength = 0;
  // Piece k joins points k and k + 1, so its end distance belongs to point k + 1. The last point
  // thus carries the length of the whole spline, which CBezierCurve::GetLength returns.
  for (size_t k = 0; k < m_Segments.size(); ++k) {
    TSplineSegment& s = *m_Segments[k];
    s.m_fStart = start;
    s.Tabulate();
    s.m_fEnd = start + s.m_fLength;
    m_Points[k + 1].m_fLength = s.m_fEnd;
    start = s.m_fEnd;
  }
}

// Both ends of a piece are included, so at a shared joint the earlier piece answers with its share
// at 1. A distance outside the spline returns false and leaves *pOut untouched.
bool CSpline::GetPoint(float s, D3DXVECTOR3* pOut) {
  if (m_bDirty) Build();
  for (auto& p : m_Segments) {
    TSplineSegment& seg = *p;
    if (seg.m_fStart <= s && s <= seg.m_fEnd) {
      *pOut = seg.Evaluate(Fraction(s, seg.m_fStart, seg.m_fEnd));
      m_Direction = seg.m_Direction;
      return true;
    }
  }
  return false;
}

// ---- CBezierCurve ----

float CBezierCurve::MeasureSegment(const TSegment& s) const {
  float length = 0;
  D3DXVECTOR3 previous = Bezier(s.m_P, 0);
  const float step = 1.0f / float(m_nSteps);
  for (float u = step; u < 1.0f; u += step) {
    const D3DXVECTOR3 p = Bezier(s.m_P, u);
    length += Length(previous, p);
    previous = p;
  }
  // The last chord goes to the control point itself, so the measure reaches the segment's end
  // however the added-up u was rounded.
  return length + Length(previous, s.m_P[3]);
}

// Nothing is drawn until the fourth point, which makes the first segment; each later point adds
// one more. That segment starts at the middle of the one before it and overlaps its second half,
// and Evaluate lets the newer one win there.
void CBezierCurve::AddPoint(const D3DXVECTOR3& p) {
  m_bResampled = false;
  m_Points.push_back(p);
  const size_t n = m_Points.size();
  if (n == 4) {
    TSegment s{0, 0, {m_Points[0], m_Points[1], m_Points[2], m_Points[3]}};
    s.m_fEnd = MeasureSegment(s);
    m_Segments.push_back(s);
    m_fLength = s.m_fEnd;
  } else if (n >= 5) {
    // This refers into m_Segments, so it must not be read after the push_back below, which may
    // move the storage.
    const TSegment& last = m_Segments.back();
    const D3DXVECTOR3 L0 = last.m_P[0], L1 = last.m_P[1], A = m_Points[n - 3], B = m_Points[n - 2], C = m_Points[n - 1];
    const D3DXVECTOR3 m01 = Mid(L0, L1), m1a = Mid(L1, A), mab = Mid(A, B);
    // Repeated halving of the last segment: q0 is its point at u = 0.5, and n1 lies on its tangent
    // there. Starting the new segment with q0 and n1 keeps place and direction continuous at the
    // join.
    const D3DXVECTOR3 n0 = Mid(m01, m1a), n1 = Mid(m1a, mab), q0 = Mid(n0, n1);
    // Evaluate maps distance to u in proportion, so the middle of the last segment's range is
    // exactly where it reads u = 0.5, which is q0.
    TSegment s{(last.m_fStart + last.m_fEnd) / 2, 0, {q0, n1, B, C}};
    s.m_fEnd = s.m_fStart + MeasureSegment(s);
    m_Segments.push_back(s);
    m_fLength = s.m_fEnd;
  }
}

void CBezierCurve::Clear() {
  m_Points.clear();
  m_Segments.clear();
  m_Spline.Clear();
  m_fLength = 0;
  m_bResampled = false;
}

// Searches from the newest segment back, because the ranges overlap. With ranges 0 to 10 and 5 to
// 14, s = 7 is read from the second at u = 2/9. The parameter is only proportional to distance, so
// speed along the curve is uneven here; GetPoint goes through the resampled spline instead.
bool CBezierCurve::Evaluate(float s, D3DXVECTOR3* pOut) {
  if (m_Points.size() < 4 || s < 0 || s > m_fLength) return false;
  for (size_t k = m_Segments.size(); k-- > 0;) {
    const TSegment& seg = m_Segments[k];
    if (seg.m_fStart <= s && s <= seg.m_fEnd) {
      const float u = Fraction(s, seg.m_fStart, seg.m_fEnd);
      *pOut = Bezier(seg.m_P, u);
      D3DXVECTOR3 d = Bezier(seg.m_P, u + 0.01f) - *pOut;
      D3DXVec3Normalize(&m_Direction, &d);
      return true;
    }
  }
  return false;
}

// With two segments, three samples each and a length of 12, the step is 2: samples are taken at 0,
// 2, 4, 6 and 8, and the last control point closes the curve at 12. Leaving out a sample within
// one step of the end avoids a tiny last piece.
void CBezierCurve::Resample() {
  m_Spline.Clear();
  if (!m_Segments.empty()) {
    const float step = m_fLength / float(m_Segments.size() * size_t(m_nSamplesPerSegment));
    if (step > 0) {
      for (float e = 0; m_fLength - e > step; e += step) {
        D3DXVECTOR3 p;
        if (Evaluate(e, &p)) m_Spline.AddPoint(p);
      }
    } else {
      m_Spline.AddPoint(m_Points.front());  // a curve of one repeated point: one piece of no length
    }
  }
  // With fewer than four points there are no segments, and this is the spline's single point:
  // GetLength then gives 0 and GetPoint fails.
  if (!m_Points.empty()) m_Spline.AddPoint(m_Points.back());
  m_bResampled = true;
}

bool CBezierCurve::GetPoint(float s, D3DXVECTOR3* pOut) {
  if (!m_bResampled) Resample();
  if (!m_Spline.GetPoint(s, pOut)) return false;
  m_Direction = m_Spline.m_Direction;
  return true;
}

// Returns the resampled spline's length, not m_fLength, because GetPoint measures its distances on
// that spline.
float CBezierCurve::GetLength() {
  if (!m_bResampled) Resample();
  // The test for two points keeps Build from logging an error for a curve that is merely still
  // empty or too short.
  if (m_Spline.m_bDirty && m_Spline.m_Points.size() >= 2) m_Spline.Build();
  return m_Spline.m_Points.empty() ? 0.0f : m_Spline.m_Points.back().m_fLength;
}
