// Flight paths of the butterflies: where they go, how fast they are flown and how the
// butterfly banks, and what a cylinder without room for a path gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "CButterflyPath.h"
#include "Windows/WinCrt.h"

namespace {

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return D3DXVec3Length(&d);
}

// Only the horizontal distance counts; z is left out, so the rim checks do not depend on the
// height band.
float XY(const D3DXVECTOR3& p, const D3DXVECTOR3& c) { return std::hypot(p.x - c.x, p.y - c.y); }

// The area fields are set after construction and before the path is generated. Both lengths passed
// on are a tenth of the radius, which is why the tests expect steps and tangents of 0.1 * radius.
CButterflyPath MakePath(const D3DXVECTOR3& centre, float radius, float height, float speed) {
  CButterflyPath path(speed, 0.1f * radius, 0.1f * radius);
  path.m_AreaCentre = centre;
  path.m_fAreaRadius = radius;
  path.m_fAreaHeight = height;
  return path;
}

struct TCylinder {
  D3DXVECTOR3 centre;
  float radius, height, speed;
  unsigned seed;
};

// The list mixes wide, thin and tiny cylinders, on and off the origin. Tolerances below scale with
// the radius, so one check serves radius 0.5 as well as 100.
const TCylinder kCylinders[] = {
    {{0, 0, 0}, 10, 4, 2.5f, 1},  {{25, 27, 17}, 6, 1, 1.1f, 7}, {{-3, 5, 2}, 1, 0.5f, 0.3f, 42},
    {{0, 0, 0}, 100, 20, 50, 99}, {{1, 1, 1}, 0.5f, 3, 1, 3},
};

TEST(ButterflyPath, PointsStayInTheCylinderAndBandAndTheLastLeavesIt) {
  for (const TCylinder& c : kCylinders) {
    SCOPED_TRACE(c.seed);
    // A fixed seed before the path is generated makes a failing cylinder repeatable; the trace
    // above names it.
    crt_srand(c.seed);
    CButterflyPath path = MakePath(c.centre, c.radius, c.height, c.speed);
    path.Generate();
    // A chord is the fallback for areas without room and need not meet the step and tangent checks
    // below, so the test stops here.
    ASSERT_FALSE(path.IsChord());
    ASSERT_GE(path.m_Points.size(), 3u);
    ASSERT_EQ(path.m_Points.size(), path.m_Tangents.size());
    ASSERT_EQ(path.m_Points.size(), path.m_Lengths.size());
    // The path starts 0.01 inside the rim: for radius 10 that is 9.99, with a tolerance of 0.01.
    EXPECT_NEAR(XY(path.m_Points.front(), c.centre), c.radius - 0.01f, 1e-3f * c.radius);
    for (size_t i = 0; i + 1 < path.m_Points.size(); ++i) EXPECT_LE(XY(path.m_Points[i], c.centre), c.radius) << i;
    EXPECT_GT(XY(path.m_Points.back(), c.centre), c.radius);
    for (size_t i = 0; i < path.m_Points.size(); ++i) {
      // The height is the whole band, centred on the area's centre: height 1 around z 17 allows
      // 16.5 to 17.5.
      EXPECT_LE(std::fabs(path.m_Points[i].z - c.centre.z), c.height / 2 + 1e-4f) << i;
      EXPECT_NEAR(D3DXVec3Length(&path.m_Tangents[i]), 0.1f * c.radius, 1e-3f * c.radius) << i;
      if (i) {
        const D3DXVECTOR3 step = path.m_Points[i] - path.m_Points[i - 1];
        EXPECT_NEAR(D3DXVec3Length(&step), 0.1f * c.radius, 1e-3f * c.radius) << i;
        // Lengths must rise strictly, since they are the arc length at each point.
        EXPECT_GT(path.m_Lengths[i], path.m_Lengths[i - 1]) << i;
      }
    }
  }
}

// Boxes across the rim: the last point of a path, just outside it, is tested like every other.
TEST(ButterflyPath, NoPointEndsInsideAForbiddenBox) {
  const float radius = 10, height = 4;
  std::vector<CButterflyPath::TBox> boxes;
  for (int k = 0; k < 8; ++k) {
    // 0.785398 is an eighth of a turn, so the eight boxes are centred on the rim at 45 degree
    // steps. They reach 3 up and down while the band reaches only 2, so no path can pass over or
    // under one.
    const float a = float(k) * 0.785398f;
    const D3DXVECTOR3 c(radius * std::cos(a), radius * std::sin(a), 0);
    boxes.push_back({c - D3DXVECTOR3(1.5f, 1.5f, 3), c + D3DXVECTOR3(1.5f, 1.5f, 3)});
  }
  // The comparisons are strict: a point exactly on a face counts as outside.
  auto inside = [](const CButterflyPath::TBox& b, const D3DXVECTOR3& p) {
    return p.x > b.m_Min.x && p.x < b.m_Max.x && p.y > b.m_Min.y && p.y < b.m_Max.y && p.z > b.m_Min.z &&
           p.z < b.m_Max.z;
  };
  int paths = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    crt_srand(seed);
    CButterflyPath path = MakePath(D3DXVECTOR3(0, 0, 0), radius, height, 1);
    path.m_ForbiddenBoxes = boxes;
    path.Generate();
    // Chords are not checked against the boxes. They are skipped here, and the count at the end
    // keeps the test from passing on skipped seeds alone.
    if (path.IsChord()) continue;
    ++paths;
    // The loop starts at 1, so the starting point is not checked.
    for (size_t i = 1; i < path.m_Points.size(); ++i)
      for (const CButterflyPath::TBox& b : boxes) ASSERT_FALSE(inside(b, path.m_Points[i])) << seed << " " << i;
  }
  EXPECT_GT(paths, 300);
}

TEST(ButterflyPath, FlownAtItsSpeedAlongTheArcAndFinishedPastTheEnd) {
  for (const TCylinder& c : kCylinders) {
    SCOPED_TRACE(c.seed);
    crt_srand(c.seed);
    CButterflyPath path = MakePath(c.centre, c.radius, c.height, c.speed);
    // Generate is not called here; after GetDuration the points and lengths are there to be read.
    const float duration = path.GetDuration();
    ASSERT_GT(duration, 0);
    EXPECT_FLOAT_EQ(duration, path.m_Lengths.back() / c.speed);
    // The distance flown over many short steps is the speed times the time.
    const int steps = 2000;
    // Summing 2000 straight steps cuts the curve's corners slightly, hence the tolerance of 2
    // percent against the stored length.
    float flown = 0;
    D3DXVECTOR3 previous = path.Evaluate(0, true).m_Position;
    EXPECT_NEAR(Distance(previous, path.m_Points.front()), 0, 1e-4f * c.radius);
    for (int i = 1; i <= steps; ++i) {
      const D3DXVECTOR3 p = path.Evaluate(duration * float(i) / steps, true).m_Position;
      const D3DXVECTOR3 step = p - previous;
      flown += D3DXVec3Length(&step);
      previous = p;
    }
    EXPECT_NEAR(flown, path.m_Lengths.back(), 0.02f * path.m_Lengths.back());
    EXPECT_FALSE(path.IsFinished());
    // Past the end the pose stays at the last point. With false as the second argument Evaluate
    // leaves the finished state alone, while GetMatrix at the same time sets it.
    const CButterflyPath::TPose beyond = path.Evaluate(duration * 1.5f, false);
    EXPECT_FALSE(path.IsFinished()) << "without the flag";
    EXPECT_NEAR(Distance(beyond.m_Position, path.m_Points.back()), 0, 1e-3f * c.radius);
    path.GetMatrix(duration * 1.5f);
    EXPECT_TRUE(path.IsFinished());
  }
}

// A path laid by hand: along +y, then (optionally) a turn.
CButterflyPath Laid(const std::vector<D3DXVECTOR3>& points) {
  // Speed 1 makes time equal to the length flown, so a case's t can be read as a distance.
  CButterflyPath path(1, 1, 1);
  path.m_fAreaRadius = 100;
  path.m_fAreaHeight = 100;
  float length = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    // Each tangent points to the next point, and the last one repeats the step before it. At least
    // two points are needed, as a single one would read index -1.
    D3DXVECTOR3 tangent = i + 1 < points.size() ? points[i + 1] - points[i] : points[i] - points[i - 1];
    path.m_Points.push_back(points[i]);
    path.m_Tangents.push_back(tangent);
    if (i) {
      const D3DXVECTOR3 d = points[i] - points[i - 1];
      length += D3DXVec3Length(&d);
    }
    path.m_Lengths.push_back(length);
  }
  return path;
}

TEST(ButterflyPath, BanksIntoTurnsUpToSixtyDegrees) {
  struct {
    const char* name;
    std::vector<D3DXVECTOR3> points;
    // At 0.85 the butterfly is still on the first segment, just before the corner at (0, 1, 0).
    float t;
    float roll;  // radians, about the heading
  } cases[] = {
      {"straight", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}}, 0.5f, 0.0f},
      {"sharp right turn", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, 0.85f, 1.0471976f},
      {"sharp left turn", {{0, 0, 0}, {0, 1, 0}, {-1, 1, 0}, {-2, 1, 0}}, 0.85f, -1.0471976f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CButterflyPath path = Laid(c.points);
    // GetMatrix comes first because it is what updates m_fLastRoll.
    const D3DXMATRIX m = path.GetMatrix(c.t);
    EXPECT_NEAR(path.m_fLastRoll, c.roll, 2e-3f);
    // The heading is the local y axis; local x and z turn about it by the roll.
    const CButterflyPath::TPose pose = path.Evaluate(c.t, false);
    EXPECT_NEAR(m._21, pose.m_Direction.x, 1e-4f);
    EXPECT_NEAR(m._22, pose.m_Direction.y, 1e-4f);
    EXPECT_NEAR(m._41, pose.m_Position.x, 1e-5f);
    EXPECT_NEAR(m._42, pose.m_Position.y, 1e-5f);
    // Rotation about the heading: local x leaves the ground plane by the roll, local z tilts.
    EXPECT_NEAR(m._13, -std::sin(c.roll), 3e-3f);
    EXPECT_NEAR(m._33, std::cos(c.roll), 3e-3f);
  }
}

TEST(ButterflyPath, AVerticalHeadingKeepsTheLastRoll) {
  CButterflyPath path = Laid({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}});
  // A vertical heading has no direction in the ground plane to measure a turn from. The preset
  // 0.25 shows that the old roll is kept rather than cleared.
  path.m_fLastRoll = 0.25f;
  const D3DXMATRIX m = path.GetMatrix(0.5f);
  EXPECT_FLOAT_EQ(path.m_fLastRoll, 0.25f);
  // The sixteen matrix elements lie one after another from _11, so a pointer can walk them all.
  for (const float* p = &m._11; p < &m._11 + 16; ++p) EXPECT_TRUE(std::isfinite(*p));
}

TEST(ButterflyPath, ACylinderWithoutRoomGivesAStraightChordThatEnds) {
  struct {
    const char* name;
    float radius, height, step;
  } cases[] = {
      {"radius below the rim inset", 0.004f, 1, 0.0004f},
      {"radius 0", 0, 1, 0},
      {"negative radius", -2, 1, -0.2f},
      {"height band 0", 5, 0, 0.5f},
      {"step 0", 5, 1, 0},
      {"not a number", std::nanf(""), 1, 0.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    crt_srand(5);
    CButterflyPath path(1.5f, c.step, c.step);
    path.m_AreaCentre = D3DXVECTOR3(2, 3, 4);
    path.m_fAreaRadius = c.radius;
    path.m_fAreaHeight = c.height;
    const float duration = path.GetDuration();
    ASSERT_GE(path.m_Points.size(), 2u);
    EXPECT_TRUE(std::isfinite(duration));
    EXPECT_GT(duration, 0);
    if (c.height == 0) {
      EXPECT_TRUE(path.IsChord());
      for (const D3DXVECTOR3& p : path.m_Points) EXPECT_FLOAT_EQ(p.z, 4);
    }
    // A NaN radius would make the comparison false whatever the path did. A negative radius is
    // compared as 0, so the end only has to lie off the axis.
    if (std::isfinite(c.radius)) {
      EXPECT_GT(XY(path.m_Points.back(), path.m_AreaCentre), std::max(c.radius, 0.0f));
    }
    const D3DXMATRIX m = path.GetMatrix(duration / 2);
    EXPECT_TRUE(std::isfinite(m._41) && std::isfinite(m._42) && std::isfinite(m._43));
    path.GetMatrix(duration + 0.5f);
    EXPECT_TRUE(path.IsFinished());
  }
}

}  // namespace
