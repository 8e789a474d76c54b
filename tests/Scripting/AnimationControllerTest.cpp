// Named frame ranges on a fixture object whose keys put it at x = 0, 10, 20, 30 at 0..3 s
// (frame length 1/30 s): lengths, times handed to the scene graph, playing, looping, stopping.
#include "ScriptFixture.h"

#include "Scene/SkeletalAnimationModifierSSE.h"
#include "Scripting/AnimationController.h"

namespace hmtest {
namespace {

class AnimationTest : public ScriptTest {
 protected:
  Object* Anim() { return Find("Anim01"); }
  // The object's pose with its animation clock held at t seconds.
  float XAt(float seconds) {
    Anim()->m_AnimationTimer.SetSpeed(0);
    Anim()->m_AnimationTimer.SetTime(seconds);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    Anim()->Update(identity);
    return Anim()->m_WorldMatrix._41;
  }
  AnimationController m_Animations;
};

TEST_F(AnimationTest, LengthsAndMillisecondsFollowTheFrames) {
  const int S = AnimationEntry::kObjectStart, E = AnimationEntry::kObjectEnd;
  struct Case {
    int start, end;
    float speed;
    int kind;
    float length;
    unsigned startMs, endMs;
  } cases[] = {
      {0, 30, 2, 1, 0.5f, 0, 1000},       {0, 90, 1, 1, 3.0f, 0, 3000},  {30, 60, -2, 1, 0.5f, 1000, 2000},
      {S, E, 1, 1, 3.0f, 0, 3000},        {S, 60, 2, 1, 1.0f, 0, 2000},  // the object's own times
      {0, 30, 0, 1, 0.0f, 0, 1000},       {60, 30, 1, 1, 0.0f, 2000, 1000},
      {S, E, 1, 2, 0.0f, 0, 0},  // a mesh animation takes the sentinels as frames
      {-5, 15, 1, 2, 20.0f / 30, 0, 500},
  };
  for (const Case& c : cases) {
    AnimationEntry e;
    e.m_pTarget = Anim();
    e.m_nStartFrame = c.start;
    e.m_nEndFrame = c.end;
    e.m_fSpeed = c.speed;
    e.m_nKind = c.kind;
    EXPECT_NEAR(AnimationController::Length(e), c.length, 1e-5) << c.start << ".." << c.end << " x" << c.speed;
    EXPECT_EQ(AnimationController::StartMs(e, false), c.startMs) << c.start;
    EXPECT_EQ(AnimationController::EndMs(e, false), c.endMs) << c.end;
  }
}

TEST_F(AnimationTest, PlaysLoopsAndStopsARange) {
  m_Animations.AddMatrixAnimation("walk", Anim(), 0, 60);
  m_Animations.AddMatrixAnimation("walk", Anim(), 60, 90);  // a second of the name is never used
  m_Animations.AddMatrixAnimation("tail", Anim(), 30, 90);
  m_Mark = g_Log.GetText().size();
  EXPECT_FALSE(m_Animations.IsAnimationStarted("walk"));
  Anim()->StartMatrixAnimation(0, 1000, 0, 1, -1, false, false);
  EXPECT_FALSE(m_Animations.IsAnimationStarted("walk"));  // nothing started on this controller yet
  EXPECT_EQ(m_Animations.GetAnimationProgress("walk"), 0);

  ASSERT_TRUE(m_Animations.Start(0, "walk", 2, false, false));
  EXPECT_EQ(m_Animations.m_pCurrent, m_Animations.m_Entries[0]);
  EXPECT_FLOAT_EQ(m_Animations.m_fDuration, 2.0f);
  EXPECT_FLOAT_EQ(Anim()->m_fDuration, 2.0f);
  EXPECT_TRUE(m_Animations.IsAnimationStarted("walk"));
  EXPECT_TRUE(m_Animations.IsAnimationStarted("tail"));  // the answer is the object's
  EXPECT_FLOAT_EQ(XAt(0.5f), 5);
  EXPECT_FLOAT_EQ(m_Animations.GetAnimationProgress("walk"), 0.25f);
  EXPECT_FLOAT_EQ(XAt(1.5f), 15);
  EXPECT_FLOAT_EQ(XAt(2.5f), 5);  // the second cycle
  EXPECT_FLOAT_EQ(m_Animations.GetAnimationProgress("walk"), 0.25f);
  EXPECT_FLOAT_EQ(XAt(4.5f), 20);  // cycles used up: the last pose of the range stays
  EXPECT_FALSE(m_Animations.IsAnimationStarted("walk"));
  EXPECT_EQ(m_Animations.GetAnimationProgress("walk"), 0);

  ASSERT_TRUE(m_Animations.Start(0.5f, "tail", -1, false, true));
  EXPECT_FLOAT_EQ(float(Anim()->m_AnimationTimer.GetTime()), 0.5f);  // the offset is where it starts
  EXPECT_FLOAT_EQ(XAt(0.5f), 15);
  EXPECT_FLOAT_EQ(XAt(2.5f), 15);  // endless: 2.5 s is half-way through the second pass
  m_Animations.SetAnimationSpeed(3, "tail");
  EXPECT_EQ(Anim()->m_AnimationTimer.GetSpeed(), 3);
  m_Animations.SetAnimationSpeed(5, "walk");  // not current: stored for its next start only
  EXPECT_EQ(Anim()->m_AnimationTimer.GetSpeed(), 3);
  EXPECT_FLOAT_EQ(m_Animations.GetAnimationLength("walk"), 2.0f / 5);
  m_Animations.Stop("tail");
  EXPECT_EQ(Anim()->m_AnimationTimer.GetSpeed(), 0);
  EXPECT_FLOAT_EQ(XAt(1.0f), 20);

  AnimationParameters p;
  EXPECT_FALSE(m_Animations.StartWithParameters(p));
  p.m_Name = "walk";
  p.m_fBlendTime = 0.25f;
  EXPECT_TRUE(m_Animations.StartWithParameters(p));
  EXPECT_TRUE(Anim()->m_bBlending);
  EXPECT_FLOAT_EQ(Anim()->m_fBlendDuration, 0.25f);
  EXPECT_EQ(Count("Error at function AnimationController::Start wrong animation parameters.\n"), 1);
  EXPECT_EQ(Count("Error"), 1) << Log();
}

TEST_F(AnimationTest, MeshAndSkeletalRanges) {
  GeomObject* box = static_cast<GeomObject*>(Find("Box01"));
  m_Animations.AddMeshAnimation("wave", box, 0, 30);
  m_Mark = g_Log.GetText().size();
  EXPECT_FALSE(m_Animations.StartBlended(0.5f, "wave", 1, 0, false, false));
  EXPECT_EQ(Count("Error at function AnimationController::StartBlended impossible to start mesh animation with "
                  "blending.\n"),
            1);
  EXPECT_EQ(m_Animations.m_pCurrent, m_Animations.m_Entries[0]);  // set before the refusal
  EXPECT_TRUE(m_Animations.Start(0, "wave", 1, false, false));
  EXPECT_EQ(m_Animations.IsAnimationStarted("wave"), box->m_MeshAnimation.m_bPlaying);

  {
    AnimationController skeleton;
    skeleton.AddSkeletalAnimation("bend", 0, 30, m_Scene.get(), "Man_Bip01", "Box01");
    skeleton.AddSkeletalAnimation("bow", 30, 60, m_Scene.get(), "Man_Bip01", "Box01");
    skeleton.AddSkeletalAnimation("x", 0, 1, m_Scene.get(), "Man_Bip01", "NoSkin");
    EXPECT_EQ(Count("Error while adding animation no GeomObject with name \"NoSkin\"\n"), 1);
    ASSERT_EQ(skeleton.m_Skins.size(), 1u);  // one modifier for the skin, however many ranges
    ASSERT_EQ(skeleton.m_Entries.size(), 2u);
    EXPECT_EQ(skeleton.m_Entries[1]->m_pTarget, Find("Man_Bip01"));
    EXPECT_EQ(skeleton.m_Entries[1]->m_nKind, 3);
    EXPECT_EQ(box->m_Modifiers.size(), 1u);
    EXPECT_FALSE(box->GetMesh(0)->m_bBonesResolved);
  }
  EXPECT_TRUE(box->m_Modifiers.empty());  // the skin loses its modifier with the controller
  EXPECT_TRUE(box->GetMesh(0)->m_bBonesResolved);
}

TEST_F(AnimationTest, ScriptsDriveTheirObjectsAnimations) {
  Start(MinimalUnits());
  ASSERT_TRUE(m_Controller->m_bInitialized) << Log();
  ASSERT_EQ(Exec("a = MainScene:GetObject('Anim01'); a:AddAnimation('run', 30, 60)\n"
                 "assert(not a:IsAnimationStarted('run'))\n"
                 "a:SetAnimationSpeed('run', 2); a:StartUnblockedAnimation('run', -1, false, false)\n"
                 "assert(a:IsAnimationStarted('run'))"),
            "");
  EXPECT_FLOAT_EQ(Anim()->m_fDuration, 1.0f);
  EXPECT_EQ(Anim()->m_AnimationTimer.GetSpeed(), 2);
  EXPECT_FLOAT_EQ(XAt(0.5f), 15);
  ASSERT_EQ(Exec("a:StopAnimation('run', true)"), "");
  EXPECT_EQ(Anim()->m_AnimationTimer.GetSpeed(), 0);
  // The blocking helper steps once a frame until the range has played.
  ASSERT_EQ(Exec("a:AddAnimation('once', 0, 3)\n"
                 "function lua_Proxy:Render() Steps = (Steps or 0) + 1; PlayAnimation(a, 'once', 1); Done = true end"),
            "");
  Frames(1);
  EXPECT_EQ(GlobalString("Done"), "<nil>");
  EXPECT_TRUE(Anim()->IsAnimationStarted(false));
}

}  // namespace
}  // namespace hmtest
