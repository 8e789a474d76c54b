/*
 * Tests the noise modifiers that shift or turn an object's world matrix by Perlin noise. Freeze
 * stops the modifier's clocks at a known time, so the expected offset or angle can be computed by
 * calling PerlinNoise directly. Translation is driven through UpdateHierarchy to see it reach a
 * child; rotation is applied straight to one object.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Scene/CNoiseRotation.h"
#include "Scene/CNoiseTranslation.h"
#include "Scene/PerlinNoise.h"

namespace {

// Each axis has its own clock, so all three are stopped; at speed 0 the set time holds between
// updates.
void Freeze(CNoiseCoord* c, float t) {
  for (CLocalTimer* clock : {&c->m_XClock, &c->m_YClock, &c->m_ZClock}) {
    clock->SetSpeed(0.0f);
    clock->SetTime(t);
  }
}

TEST(NoiseModifiers, TranslationMovesTheObjectAndItsChildrenInOneFrame) {
  Object root(std::string("Root"));
  auto* pParent = new Object(std::string("Parent"));
  auto* pChild = new Object(std::string("Child"));
  D3DXMatrixTranslation(&pParent->m_LocalMatrix, 5, 0, 0);
  D3DXMatrixTranslation(&pChild->m_LocalMatrix, 0, 1, 0);
  root.AddChild(pParent);
  pParent->AddChild(pChild);
  pParent->m_bStatic = true;
  pChild->m_bStatic = true;
  CNoiseTranslation noise;
  Freeze(&noise, 0.3f);
  noise.m_bEnabled[0] = true;
  noise.m_Amplitude[0] = 2.0f;
  pParent->m_Modifiers.push_back(&noise);
  EXPECT_EQ(noise.GetName(), "NoiseTranslation");
  const float dx = 2.0f * PerlinNoise(0, 0, 0.3f);
  // With zero noise the checks below would pass even if the modifier did nothing.
  ASSERT_NE(dx, 0.0f);
  root.UpdateHierarchy();
  root.UpdateHierarchy();  // a dynamic object is rebuilt from its local matrix: no pile-up
  EXPECT_FALSE(pParent->m_bStatic) << "a static object is made dynamic";
  EXPECT_NEAR(pParent->m_WorldMatrix._41, 5 + dx, 1e-5f);
  EXPECT_NEAR(pChild->m_WorldMatrix._41, 5 + dx, 1e-5f) << "the child moves in the same frame";
  EXPECT_NEAR(pChild->m_WorldMatrix._42, 1, 1e-5f);
  // The modifier is a local held by pointer, so the list is emptied before the objects are
  // deleted.
  pParent->m_Modifiers.clear();
  root.RemoveChild(pParent);
  delete pChild;
  delete pParent;
}

TEST(NoiseModifiers, RotationTurnsInTheObjectsOwnFrame) {
  Object object(std::string("Boat"));
  D3DXMatrixTranslation(&object.m_WorldMatrix, 3, 4, 5);
  CNoiseRotation noise;
  EXPECT_EQ(noise.GetName(), "NoiseRotation");
  Freeze(&noise, 0.0f);
  noise.m_bEnabled[2] = true;
  noise.m_Amplitude[2] = 1.0f;
  for (float& s : noise.m_PositionScale) s = 0.1f;
  noise.Apply(object);
  EXPECT_FLOAT_EQ(noise.m_Position[0], 3.0f) << "the world position is taken";
  EXPECT_NEAR(object.m_WorldMatrix._41, 3.0f, 1e-5f) << "it turns at its own position";
  EXPECT_NEAR(object.m_WorldMatrix._42, 4.0f, 1e-5f);
  // The Z component samples (time + phase, px, py) with the position scaled by 0.1.
  const float angleZ = PerlinNoise(0.0f, 0.3f, 0.4f);
  // A tiny angle would give nearly the identity matrix and prove nothing. The inputs 0.3 and 0.4
  // are the position 3 and 4 times 0.1.
  ASSERT_GT(std::fabs(angleZ), 1e-3f);
  EXPECT_NEAR(object.m_WorldMatrix._11, std::cos(angleZ), 1e-5f);
  EXPECT_NEAR(object.m_WorldMatrix._12, std::sin(angleZ), 1e-5f);
}

}  // namespace
