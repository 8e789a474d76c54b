#include "Effects/EffectManager.h"

EffectManager* EffectManager::s_pInstance = nullptr;
float g_fMultipassDepthBias = 0.001f;

EffectManager* EffectManager::GetInstance() {
  if (!s_pInstance) s_pInstance = new EffectManager();
  return s_pInstance;
}

void EffectManager::DeleteInstance() {
  EffectManager* p = s_pInstance;
  s_pInstance = nullptr;
  delete p;
}

bool EffectManager::HasInstance() { return s_pInstance != nullptr; }
