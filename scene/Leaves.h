// One foliage object taken out of the scene's own drawing: drawn through the "Leaves"
// meta-effects, whose vertex shader sways it by four travelling sine waves, scaled by a wind
// factor that drifts on Perlin noise.
#pragma once

#include <cfloat>
#include <string>

#include "D3DX9/D3DX9Math.h"
#include "Graphics/RenderQueue.h"
#include "Utils/CLocalTimer.h"

class GeomObject;
class LeavesManager;
class Scene;

// The waves' constants in the order the tuning keys name them.
struct LeavesWaveParams {
  D3DXVECTOR4 m_WaveDistortX{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveDistortY{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveDistortZ{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveDirX{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveDirY{0, 0, 0, 0};
  D3DXVECTOR4 m_WaveSpeed{0, 0, 0, 0};
  D3DXVECTOR4 m_LightingWaveScale{0, 0, 0, 0};
  D3DXVECTOR4 m_LightingScaleBias{0, 0, 0, 0};

  D3DXVECTOR4& operator[](int i) { return (&m_WaveDistortX)[i]; }
};

class Leaves : public RenderQueueObject, public RenderQueueObjectPart {
 public:
  explicit Leaves(LeavesManager* pOwner);
  virtual ~Leaves() = default;

  // RenderQueueObject
  unsigned GetNumParts() override { return 1; }
  RenderQueueObjectPart* GetPart(unsigned) override { return this; }
  // RenderQueueObjectPart
  void Render() override;
  // Minus the distance from the scene's active camera (unchanged without one).
  void UpdateSortKey() override;

  // The current wind factor: Perlin noise over the clock scaled into [minimum, maximum].
  float WindFactor();

  float m_fSortKey = FLT_MAX;
  LeavesManager* m_pOwner;
  bool m_bEnabled = false;
  CLocalTimer m_Clock;
  Scene* m_pScene = nullptr;
  GeomObject* m_pObject = nullptr;
  LeavesWaveParams m_WaveParams;
  std::string m_Name;
  bool m_bChanged = false;
  bool m_bActive = false;
  float m_fWaveFrequency = 1.0f;
  float m_fWindMaxScale = 1.0f;
  float m_fWindMinScale = 1.0f;
  float m_fWindChangeFrequency = 0.0f;
  // Cards seen nearer edge-on than this facing (|cos| of the view to the card) are dropped, fading
  // over the width above it; a width of 0 keeps every card.
  float m_fEdgeOnFacing = 0.0f;
  float m_fEdgeOnFadeWidth = 0.0f;
  D3DXVECTOR4 m_ScaledDistort[3];
  bool m_bLighting = false;
  bool m_bEffect = false;
};
