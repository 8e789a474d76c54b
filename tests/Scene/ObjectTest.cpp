// Scene objects: keyframe tick tables, the matrix animation with its loops and wrap-around,
// record checks, names, hierarchy and user properties.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PackBuilder.h"
#include "Scene/Object.h"

namespace {

using hmtest::AddKey;
using hmtest::Translation;

// Key i moves the object to x = 10 * i, so an x read back from a matrix tells which key, or which
// blend of two, was shown.
ScenePack::ObjectProperties Keyed(const std::vector<int>& times, int endMs) {
  ScenePack::ObjectProperties p;
  p.set_name("Animated");
  p.set_animtimeend(endMs);
  for (size_t i = 0; i < times.size(); ++i) AddKey(&p, times[i], Translation(10.0f * i, 0, 0));
  return p;
}

// Times are in milliseconds on input and keyTimes in seconds. The table has one entry for each
// tick and holds the index of the key in force at that tick.
struct TickCase {
  const char* what;
  std::vector<int> times;
  int endMs;
  float tickLength;
  std::vector<int> table;
  std::vector<float> keyTimes;
};

class TickTable : public testing::TestWithParam<TickCase> {};

TEST_P(TickTable, FollowsTheKeyGaps) {
  const TickCase& c = GetParam();
  Object o(Keyed(c.times, c.endMs));
  EXPECT_FLOAT_EQ(o.m_fTickLength, c.tickLength);
  EXPECT_EQ(o.m_TickTable, c.table);
  ASSERT_EQ(o.GetNumMatrixFrames(), c.keyTimes.size());
  for (size_t i = 0; i < c.keyTimes.size(); ++i) EXPECT_NEAR((*o.m_pKeyTimes)[i], c.keyTimes[i], 1e-6) << i;
}

// With keys at 0, 40 and 120 a tick is 40 ms, so tick 2 has no key of its own and repeats key 1,
// giving 0, 1, 1, 2. Key times follow the ticks rather than the record: an end of 90 over two gaps
// gives 45 ms, so keys at 34 and 68 read as 0.045 and 0.09. Test names may hold only letters,
// digits and underscores in gtest, so the index is used instead of the description.
INSTANTIATE_TEST_SUITE_P(
    Gaps, TickTable,
    testing::Values(TickCase{"33 ms", {0, 33, 66, 100}, 100, 33.333332f, {0, 1, 2, 3}, {0, 0.033f, 0.067f, 0.1f}},
                    TickCase{"32 ms: length from the end", {0, 32, 64}, 64, 32.0f, {0, 1, 2}, {0, 0.032f, 0.064f}},
                    TickCase{"34 ms: length from the end", {0, 34, 68}, 90, 45.0f, {0, 1, 2}, {0, 0.045f, 0.09f}},
                    TickCase{"40 ms with a double gap", {0, 40, 120}, 120, 40.0f, {0, 1, 1, 2}, {0, 0.04f, 0.12f}},
                    TickCase{"one key", {0}, 0, 0.0f, {0}, {0}}),
    [](const testing::TestParamInfo<TickCase>& i) { return "Case" + std::to_string(i.index); });

struct RefusedCase {
  const char* what;
  std::vector<int> times;
  float badValue;
};

TEST(ObjectRecord, RefusesKeysThatCannotBeAnimated) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A bad value of 0 leaves the keys as built. In the third case a 1 ms gap next to one of nearly
  // 2,000,000 s would ask for about two billion ticks.
  const RefusedCase cases[] = {{"equal times", {0, 33, 33}, 0},
                               {"decreasing times", {0, 66, 33}, 0},
                               {"a tick table of billions", {0, 1, 2000000000}, 0},
                               {"NaN in a key", {0, 33}, nan},
                               {"infinity in a key", {0, 33}, std::numeric_limits<float>::infinity()}};
  for (const RefusedCase& c : cases) {
    ScenePack::ObjectProperties p = Keyed(c.times, 100);
    // NaN differs from everything, itself included, so this test lets it through. Value 5 is _22
    // of the second key, which all the cases have.
    if (c.badValue != 0) p.mutable_matrixframe(1)->mutable_matrix()->set_values(5, c.badValue);
    std::string why;
    EXPECT_FALSE(Object::CheckRecord(p, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    Object o(p);  // built without keys, never animated
    // The constructor must cope with a record that CheckRecord refuses: it keeps no keys but still
    // has a table of one entry.
    EXPECT_LE(o.GetNumMatrixFrames(), 0u) << c.what;
    EXPECT_EQ(o.m_TickTable.size(), 1u) << c.what;
  }
  EXPECT_TRUE(Object::CheckRecord(Keyed({0, 33, 66}, 66), nullptr));
}

// Keys at x = 0, 10, 20 at 0, 1 and 2 s; the clock is held still at the time under test.
class MatrixAnimation : public testing::Test {
 protected:
  MatrixAnimation() : m_Object(Keyed({0, 1000, 2000}, 2000)) {}
  // Start the animation before calling this. With speed 0 the update sees exactly the given time,
  // and under an identity parent the world x equals the animated x.
  float At(float seconds) {
    m_Object.m_AnimationTimer.SetSpeed(0);
    m_Object.m_AnimationTimer.SetTime(seconds);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m_Object.Update(identity);
    return m_Object.m_WorldMatrix._41;
  }
  Object m_Object;
};

TEST_F(MatrixAnimation, InterpolatesLoopsAndStops) {
  // Two loops of 2 s end at 4 s. A time of 2.5 is 0.5 s into the second pass and gives 5 again,
  // while 4.2 lies past both.
  m_Object.StartMatrixAnimation(0, 2000, 0, 1, 2, false, false);
  ASSERT_TRUE(m_Object.IsAnimationStarted(false));
  EXPECT_FLOAT_EQ(At(0.5f), 5);
  EXPECT_FLOAT_EQ(At(1.5f), 15);
  EXPECT_FLOAT_EQ(At(2.5f), 5);  // second pass
  EXPECT_FLOAT_EQ(At(4.2f), 20);  // loops used up: the last pose stays
  // The update inside At ends the animation; nothing else here stops it.
  EXPECT_FALSE(m_Object.IsAnimationStarted(false));
}

TEST_F(MatrixAnimation, RewindReturnsToTheStart) {
  // The last argument asks for the rewind: after the one loop the object returns to the first
  // key's x = 0 instead of staying at 20.
  m_Object.StartMatrixAnimation(0, 2000, 0, 1, 1, false, true);
  EXPECT_FLOAT_EQ(At(1.0f), 10);
  EXPECT_FLOAT_EQ(At(2.1f), 0);
  EXPECT_FALSE(m_Object.IsAnimationStarted(false));
}

TEST_F(MatrixAnimation, WrappingRangePlaysToTheLastKey) {
  // A start after the end wraps around: 500 ms up to the last key plus 500 ms from the beginning
  // make the 1 s duration. At 0.25 s the animation is at 1750 ms, so x = 17.5; at 0.75 s it would
  // be at 2250 ms, and the last key holds.
  m_Object.StartMatrixAnimation(1500, 500, 0, 1, -1, false, false);
  ASSERT_TRUE(m_Object.IsAnimationStarted(false));
  EXPECT_FLOAT_EQ(m_Object.m_fDuration, 1.0f);
  EXPECT_FLOAT_EQ(At(0.25f), 17.5f);
  EXPECT_FLOAT_EQ(At(0.75f), 20);  // past the last key
}

TEST_F(MatrixAnimation, RangesWithoutLengthNeverStart) {
  m_Object.StartMatrixAnimation(700, 700, 0, 1, -1, false, false);
  EXPECT_FALSE(m_Object.IsAnimationStarted(false));
  // The wrapped length would be 2000 - 2500 + 0 = -500 ms, which is no range to play.
  m_Object.StartMatrixAnimation(2500, 0, 0, 1, -1, false, false);  // wraps past the keys
  EXPECT_FALSE(m_Object.IsAnimationStarted(false));
  // A single key leaves nothing to interpolate between.
  Object single(Keyed({0}, 0));
  single.StartMatrixAnimation(0, 1000, 0, 1, -1, false, false);
  EXPECT_FALSE(single.IsAnimationStarted(false));
}

TEST(ObjectAnimation, EndTimePastTheLastTickShowsTheLastKey) {
  // The record's end time is far beyond its keys, so the tick number has to be limited to the
  // table before it is used as an index.
  Object o(Keyed({0, 33, 66}, 5000));
  o.StartMatrixAnimation(0, 5000, 0, 1, -1, false, false);
  o.m_AnimationTimer.SetSpeed(0);
  o.m_AnimationTimer.SetTime(1.0f);  // tick 30 of a three-tick table
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  o.Update(identity);
  EXPECT_FLOAT_EQ(o.m_LocalMatrix._41, 20);
}

TEST(ObjectAnimation, RecursiveStartReachesChildrenThatFollowTheirParent) {
  Object parent(Keyed({0, 1000}, 1000)), follows(Keyed({0, 1000}, 1000)), stays(Keyed({0, 1000}, 1000));
  parent.AddChild(&follows);
  parent.AddChild(&stays);
  stays.SetStartAnimationFromParent(false, false);
  parent.StartMatrixAnimation(0, 1000, 0, 1, -1, true, false);
  EXPECT_TRUE(follows.IsAnimationStarted(false));
  EXPECT_FALSE(stays.IsAnimationStarted(false));
  // Clearing the parent's own flag means that a true answer to the recursive query must come from
  // a child still playing.
  parent.m_bAnimationStarted = false;
  EXPECT_TRUE(parent.IsAnimationStarted(true));
}

TEST(ObjectRecord, NamesPropertiesAndFrames) {
  struct {
    const char* name;
    bool billboard;
  } names[] = {{"bb3Tree", true}, {"Tree_bb3", false}, {"bb_Flower", false}, {"bb", false}};
  // Of these names, the one with "bb" and a digit at the very start makes a billboard; "bb" later
  // in the name, alone or before an underscore does not.
  for (const auto& n : names) {
    ScenePack::ObjectProperties p;
    p.set_name(n.name);
    Object o(p);
    EXPECT_EQ(o.m_bBillboard, n.billboard) << n.name;
    EXPECT_EQ(o.m_bUpAlignedBillboard, n.billboard) << n.name;
    EXPECT_TRUE(o.m_bUprightBillboard) << n.name;
  }

  ScenePack::ObjectProperties p = Keyed({0, 33}, 33);
  p.set_parentname("Parent");
  p.set_metadata("{\"kind\": \"boat\"}");
  Object o(p);
  EXPECT_EQ(o.m_ParentName, "Parent");
  EXPECT_EQ(o.m_UserProperties["kind"], "boat");
  EXPECT_FLOAT_EQ(o.m_fFramePeriod, 1.0f / 30.0f);
  EXPECT_FLOAT_EQ(o.GetMatrixFrame(1)->m_Matrix._41, 10);
  // Index 2 is past the two keys and yields an identity matrix at time 0, so callers get a usable
  // frame instead of an out-of-range read.
  const Object::TMatrixFrame* past = o.GetMatrixFrame(2);
  EXPECT_EQ(past->m_fTime, 0);
  EXPECT_EQ(past->m_Matrix._41, 0);
  EXPECT_EQ(past->m_Matrix._11, 1);

  p.set_metadata("{not json");
  Object bad(p);  // logged, never thrown
  EXPECT_TRUE(bad.m_UserProperties.is_null());
}

TEST(ObjectRecord, ShortKeysKeepThePreviousKeysElements) {
  // The second key carries _11 = 7 alone, so its other elements come from the first key, as _42 =
  // 4 shows. The first key gets 20 values too many, and _44 staying 1 rather than 99 shows that
  // they do not overwrite the matrix.
  ScenePack::ObjectProperties p = Keyed({0, 33}, 33);
  D3DXMATRIX scaled = Translation(3, 4, 5);
  scaled._11 = 2;
  hmtest::SetMatrix(p.mutable_matrixframe(0)->mutable_matrix(), scaled);
  ScenePack::Matrix* second = p.mutable_matrixframe(1)->mutable_matrix();
  second->clear_values();
  second->add_values(7);  // only _11
  for (int i = 0; i < 20; ++i) p.mutable_matrixframe(0)->mutable_matrix()->add_values(99);  // past 16: ignored
  Object o(p);
  EXPECT_FLOAT_EQ(o.m_LocalMatrix._11, 2);
  EXPECT_FLOAT_EQ(o.m_LocalMatrix._44, 1);
  EXPECT_FLOAT_EQ(o.GetMatrixFrame(1)->m_Matrix._11, 7);
  EXPECT_FLOAT_EQ(o.GetMatrixFrame(1)->m_Matrix._42, 4);
}

TEST(ObjectHierarchy, ChildrenWorldMatricesAndClones) {
  Object root("Root"), a("A"), b("B");
  a.SetLocalMatrix(Translation(1, 0, 0));
  b.SetLocalMatrix(Translation(0, 2, 0));
  root.AddChild(&a);
  a.AddChild(&b);
  // World matrices are stale until this call. B then stands at its own (0, 2, 0) moved by A's (1,
  // 0, 0).
  root.UpdateHierarchy();
  EXPECT_FLOAT_EQ(b.GetPosition()->x, 1);
  EXPECT_FLOAT_EQ(b.GetPosition()->y, 2);
  EXPECT_EQ(b.m_ParentName, "A");

  // The clone joins the source's parent, so A now has two children, but it takes none of the
  // source's own children.
  Object clone(b, "B_copy");
  EXPECT_EQ(clone.m_pParent, &a);
  EXPECT_TRUE(clone.m_Children.empty());
  EXPECT_EQ(a.m_Children.size(), 2u);

  // An object has one parent at a time: adding B to the root leaves the clone as A's last child,
  // and removing that clears m_bHasChildren.
  root.AddChild(&b);  // moves b away from a
  EXPECT_EQ(a.m_Children.size(), 1u);
  a.RemoveChild(&clone);
  EXPECT_FALSE(a.m_bHasChildren);

  b.m_bStatic = true;
  a.m_bStatic = true;
  root.AddChild(&a);
  a.AddChild(&b);
  // Making A dynamic reaches down to B, since a static child would not follow a parent that moves.
  a.MakeDynamic();
  EXPECT_FALSE(b.m_bStatic);
}

}  // namespace
