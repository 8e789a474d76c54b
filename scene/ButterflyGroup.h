// The butterflies cloned from one template of the butterfly pack: each flies a random path
// through the butterfly area in turn, fading in at launch and out at the end, flapping its wings
// and trembling about its flight position.
#pragma once

#include <cfloat>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "CButterflyPath.h"
#include "D3DX9/D3DX9Math.h"
#include "Scene/CNoiseTranslation.h"

class GeomObject;
class Object;
class Scene;

struct ButterflyGroup {
  ButterflyGroup();
  ButterflyGroup(const ButterflyGroup&) = delete;
  ButterflyGroup& operator=(const ButterflyGroup&) = delete;
  ~ButterflyGroup();

  // Adds butterflies until the group has count of them (never removes any); a template without
  // a body child makes none.
  void CreateButterflies(Scene* pScene, GeomObject* pDummy, int count);
  // One frame at the butterfly clock's time now (seconds).
  void Update(float now);

  // Opacity at t seconds into a flight of duration D with fade time f (0 to 1): 0 from the end
  // on, also for a flight shorter than the fade time; a fade time of 0 or less shows the
  // butterfly whole for the flight.
  static float Opacity(float t, float D, float f);
  // Puts every axis whose strength is above 1e-6 on; an axis once on stays on.
  static void ApplyNoise(CNoiseTranslation& noise, const float frequency[3], const float strength[3]);
  // Restarts the body's wing animation over all its frames at a random speed of the range.
  static void StartWings(GeomObject* pBody, float speedFrom, float speedTo);

  // Deque: the bodies' modifier lists point at the entries, which must stay where they are.
  std::deque<CNoiseTranslation> m_NoiseModifiers;
  std::vector<Object*> m_Butterflies;
  std::vector<std::pair<std::unique_ptr<CButterflyPath>, float>> m_Flights;
  D3DXVECTOR3 m_AreaCentre{0, 0, 0};
  float m_fAreaRadius = 0;
  float m_fAreaHeight = 0;
  int m_nNumber = 0;
  float m_fLastLaunch = FLT_MIN;
  float m_fIntervalFrom = 0, m_fIntervalTo = 0;
  float m_fNextInterval = 0;
  D3DXMATRIX m_Scale;
  float m_fSpeedFrom = 1.0f, m_fSpeedTo = 1.0f;
  float m_fWingSpeedFrom = 0, m_fWingSpeedTo = 0;
  float m_fFadeTime = 0;
  float m_NoiseFrequency[3] = {0, 0, 0};
  float m_NoiseStrength[3] = {0, 0, 0};
  std::vector<GeomObject*> m_WingMeshes;

 private:
  void SetOpacity(Object* pButterfly, float opacity);
};

// A value between a and b from the C runtime generator, both ends included.
float RandomBetween(float a, float b);
