#include "Scene/Scene.h"

Map::CTextureSizeModifier* g_pTextureSizeModifier = nullptr;
int g_MipLevelCounts[4] = {0, 0, 0, 0};
float g_fCameraReferenceAspect = 16.0f / 9.0f;
float g_fDebugVectorsLength = 0.01f;

CControlledCamera* CControlledCamera::GetInstance() {
  static CControlledCamera s_Camera;
  return &s_Camera;
}

bool CControlledCamera::IsControlKey(WPARAM) { return false; }
