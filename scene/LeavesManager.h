// The owner of every Leaves object of the main scene: makes them from scene objects and hands
// them the frame's fog.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "EffectVariableWrites.h"
#include "Leaves.h"

class Scene;

// The frame's fog as the scene hands it on.
struct TLeavesFog {
  D3DCOLOR m_Color = 0;
  int m_nMode = 0;  // D3DFOGMODE
  int m_nUnused = 0;
  float m_fDensity = 0;
  float m_fStart = 0;
  float m_fEnd = 0;
};

class LeavesManager {
 public:
  LeavesManager(Scene* pScene, bool lighting, bool effect);
  ~LeavesManager();
  LeavesManager(const LeavesManager&) = delete;
  LeavesManager& operator=(const LeavesManager&) = delete;

  // Takes the named geometry object out of the scene's drawing and wraps it; null (logged)
  // when there is no such object or it has no meshes.
  Leaves* AddLeaves(const std::string& name);
  // Stores the fog and puts it on every leaves object that takes the scene's fog.
  void SetFog(const TLeavesFog& fog);
  // The frame's leaves step before the sorted draw: the fog only; drawing is the sorted pass's.
  void Render(const TLeavesFog& fog) { SetFog(fog); }

  Scene* m_pScene;
  TLeavesFog m_Fog;
  std::vector<Leaves*> m_Leaves;  // owned
  bool m_bLighting;
  bool m_bEffect;
  // Missing wave variables, logged once per effect and name.
  CMissingVariableLog m_MissingVariables;
  // Expires with the manager: tuning links outlive it and must not reach its leaves.
  std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};
