// The product scene application. Interim: the product scene is a later piece of work; this class
// carries the names, the default settings and a fade-in over an empty scene, so the renderer runs.
#pragma once

#include <memory>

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

 private:
  void InitUnits();

  // The units' scripts over the main scene; ended before the scene is.
  std::unique_ptr<UnitController> m_pUnitController;
  Camera* m_pLastCamera = nullptr;
};
