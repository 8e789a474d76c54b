// The boats on the pond rock and drift: a noise rotation and a noise translation per boat, with
// frequencies and strengths shared by every boat and a seed of each boat's own; and the
// water-clip shapes that keep the water out of the boats.
#pragma once

#include <memory>
#include <vector>

#include "Scene/CNoiseRotation.h"
#include "Scene/CNoiseTranslation.h"

class Scene;
class TuningControl;

class Boats {
 public:
  void InitBoat(Scene* pScene, TuningControl* pTuning);

  std::vector<std::unique_ptr<CNoiseRotation>> m_Rotations;
  std::vector<std::unique_ptr<CNoiseTranslation>> m_Translations;
  // Per boat: rotation, translation strengths written at least once.
  std::vector<bool> m_RotationStrengthsSet, m_TranslationStrengthsSet;
  // Expires with the boats: tuning links outlive them.
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};
