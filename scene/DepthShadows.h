// The scene's two depth-shadow groups: shadows falling on the units (trees and the units
// themselves cast them) and shadows of the units falling on the landscape, both seen by the
// orthographic camera "Camera_shadow_global_01"; casters and receivers from four list files.
#pragma once

#include <memory>
#include <string>

#include "DepthShadowGroup.h"

class Scene;
class TuningControl;

class DepthShadows {
 public:
  // False when the scene has no shadow camera: depth shadows are then off for the run.
  bool InitDepthShadows(Scene* pScene, TuningControl* pTuning, IDirect3DDevice9* pDevice);
  // Units group, then Landscape group, seen from the scene's active camera.
  void RenderDepthShadows(Scene* pScene, TuningControl* pTuning, IDirect3DDevice9* pDevice);
  // Both groups' receivers get the current depth textures (first in the frame).
  void HandOutTextures() {
    m_Units.HandOutTexture();
    m_Landscape.HandOutTexture();
  }

  DepthShadowGroup m_Units;
  DepthShadowGroup m_Landscape;
  Camera* m_pShadowCamera = nullptr;
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};
