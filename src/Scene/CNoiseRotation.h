// Turns an object about its own axes by three noise angles every frame.
#pragma once

#include "Scene/CNoiseCoord.h"
#include "Scene/Object.h"

class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
 public:
  void Apply(Object& object) override;
  std::string GetName() override { return "NoiseRotation"; }
};
