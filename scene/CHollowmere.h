// The product scene application. Interim: the product scene is a later piece of work; this class
// carries the names, the default settings and a fade-in over an empty scene, so the renderer runs.
#pragma once

#include <memory>

#include "CAmbientSounds.h"
#include "D3DApplication/CScreensaverApp.h"
#include "Scripting/UnitController.h"

class Camera;

class CHollowmere : public CScreensaverApp {
 public:
  explicit CHollowmere(std::string commandLine);
  ~CHollowmere() override;

  HRESULT FrameUpdate() override;
  HRESULT LoadScene() override;
  HRESULT InitSounds() override;
  void SetDefaultSettings() override;
  HRESULT ReleaseSceneResources() override;
  HRESULT RenderScene() override;
  void UpdateAmbientSounds() override;
  void OnValueChanged(const std::string& name, float& value) override;

  CAmbientSounds m_AmbientSounds;
  // The music loops (the scene's own track) or plays each playlist track once.
  bool m_bMusicLoops = true;
  bool m_bMusicStarted = false;

 private:
  void InitUnits();

  // The units' scripts over the main scene; ended before the scene is.
  std::unique_ptr<UnitController> m_pUnitController;
  Camera* m_pLastCamera = nullptr;
};
