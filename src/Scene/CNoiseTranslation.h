// Shakes an object's world position by three noise offsets every frame.
#pragma once

#include "Scene/CNoiseCoord.h"
#include "Scene/Object.h"

class CNoiseTranslation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object& object) override;
  std::string GetName() override { return "NoiseTranslation"; }
};
