// A screensaver application without a scene, for tests of the frame's logic.
#pragma once

#include "D3DApplication/CScreensaverApp.h"

class CTestApplication : public CScreensaverApp {
 public:
  explicit CTestApplication(const std::string& commandLine = "\"/opt/app/renderer.exe\"")
      : CScreensaverApp(commandLine) {}
  HRESULT LoadScene() override { return S_OK; }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT RenderScene() override { return S_OK; }
};
