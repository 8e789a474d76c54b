// Meta-effect Lua text blocks run the way a material runs them: the material's rebuild
// evaluates the blocks with its inputs until every name they read is one, then reads the
// result as meta-effect XML; all in the effect manager's state under its instruction budget and
// memory cap, so an input that hangs or grows is a finding of the harness's limits.
#include <cstddef>
#include <cstdint>

#include "Engine/EffectManager.h"
#include "FuzzDevice.h"
#include "Graphics/CDeviceStateCache.h"
#include "Scene/Material.h"
#include "Utils/CLogFile.h"

namespace {
hmfuzz::Device* g_pDevice = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Log.SetMaxLines(0);  // failing blocks log their code; the log is not what is looked at here
  g_pDevice = new hmfuzz::Device;
  GetDeviceStateCache()->SetDefaultStates(g_pDevice);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EffectManager* pManager = EffectManager::GetInstance();
  Material material;
  material.m_Name = "Fuzzed";
  MaterialEffect& effect = material.m_Effect;
  effect.m_LuaText.SetLuaState(pManager->GetLuaState());
  if (!effect.SetText(reinterpret_cast<const char*>(data), size)) return 0;
  effect.m_FileName = "FUZZED.XML";
  effect.m_bNewMetaEffect = true;
  material.RebuildEffect();
  // Once more with the inputs the first rebuild found, as a material does after a change.
  effect.m_LuaText.Invalidate();
  material.RebuildEffect();
  // Variants are cached per file and inputs: without this every run would keep its own.
  EffectManager::DeleteInstance();
  return 0;
}
