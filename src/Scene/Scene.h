// The scene graph as the application frame uses it. Interim until the scene subsystem is built:
// the product scene creates no scene, so the frame only ever holds a null pointer.
#pragma once

#include <string>

#include "Graphics/TexMap.h"
#include "Scene/CControlledCamera.h"
#include "Scene/Camera.h"
#include "Windows/Windows.h"

class Scene {
 public:
  class CLoadingProgressHandler {
   public:
    virtual ~CLoadingProgressHandler() = default;
    virtual void OnLoadingProgress(int a, int b) = 0;
  };
  virtual ~Scene() = default;
  // The name of the camera the scene draws with.
  virtual std::string GetActiveCameraName() const { return std::string(); }
};

extern float g_fDebugVectorsLength;
