// The frame's fog as the scene's later passes take it (leaves, water).
#pragma once

#include "D3D9/D3D9.h"

struct FogDescription {
  D3DCOLOR color = 0;
  // D3DFOGMODE: 0 none, 1 exponential, 2 squared exponential, 3 linear.
  int mode = 0;
  int reserved = 0;
  float density = 0.0f;
  float start = 0.0f;
  float end = 0.0f;
};
