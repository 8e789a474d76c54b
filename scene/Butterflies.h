// The scene's butterflies: the templates of the butterfly pack, one group of clones per
// template, the butterfly clock and the tuning values under "Butterflies.".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ButterflyGroup.h"
#include "Scene/Scene.h"
#include "Utils/CLocalTimer.h"

class CameraAwareTargetedHeadRotationModifier;
class GeomObject;
class TuningControl;

class Butterflies {
 public:
  // Most butterflies a group clones, whatever "Butterflies.Number" says.
  static constexpr int kMaxPerGroup = 100;

  Butterflies();

  // Loads the pack into the scene, finds the templates, applies the settings, flies 30 seconds
  // ahead and makes every butterfly a low-priority look target of the heads.
  void InitButterflies(Scene* pScene, TuningControl* pTuning, const std::string& packName,
                       Scene::CLoadingProgressHandler* pProgress,
                       const std::vector<CameraAwareTargetedHeadRotationModifier*>& heads);
  // Reads the tuning values and gives them to every group; makes missing butterflies.
  void ApplyButterflySettings();
  void UpdateButterflies();

  CLocalTimer m_Clock;
  std::vector<GeomObject*> m_Dummies;
  std::vector<std::unique_ptr<ButterflyGroup>> m_Groups;
  Scene* m_pScene = nullptr;
  TuningControl* m_pTuning = nullptr;
  // The area markers were missing at the last settings pass (logged once).
  bool m_bAreaMissing = false;
};
