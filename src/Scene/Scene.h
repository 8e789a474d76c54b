// The scene graph as the application frame uses it. Interim until the scene subsystem is built:
// the product scene creates no scene, so the frame only ever holds a null pointer.
#pragma once

#include <string>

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

class CControlledCamera {
 public:
  static CControlledCamera* GetInstance();
  bool IsControlKey(WPARAM key);
};

namespace Map {
class CTextureSizeModifier {
 public:
  virtual ~CTextureSizeModifier() = default;
  virtual void ModifyTextureSize(void* pMap, UINT* pWidth, UINT* pHeight) = 0;
};
}  // namespace Map

extern Map::CTextureSizeModifier* g_pTextureSizeModifier;
extern int g_MipLevelCounts[4];
extern float g_fCameraReferenceAspect;
extern float g_fDebugVectorsLength;
