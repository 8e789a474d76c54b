// The meta-effect reader over arbitrary text: the one-line blocks read before evaluation, the
// Lua text blocks run in the effect manager's state with a material's inputs, and the XML
// reader over the result (shaders compile; without a device their objects are not made).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Effects/EffectParser.h"
#include "Effects/MemoryStorage.h"
#include "Engine/EffectManager.h"

namespace {

EffectManager& Manager() {
  static effecttest::MemoryStorage* s_pStorage = [] {
    auto* p = new effecttest::MemoryStorage();
    p->Set("BUMPVS.LUA", "function BumpVS(a) return '<VertexShader Name=\"B' .. tostring(a) .. '\"/>' end\n");
    p->Set("BAD.LUA", "return (");
    return p;
  }();
  static EffectManager* s_pManager = new EffectManager(s_pStorage);
  return *s_pManager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Effect effect;
  effect.m_LuaText.SetLuaState(Manager().GetLuaState());
  const char* text = reinterpret_cast<const char*>(data);
  if (effect.SetText(text, size)) {
    int channel = 1, mix = 3;
    effect.m_LuaText.Update({{"DiffuseTexCoordIndex", &channel}, {"MatDiffMixType", &mix}, {"Unset", nullptr}});
    Effect copy = effect;
    copy.Load();
  } else {
    EffectParser parser;
    parser.Parse(text, size, &effect);
    Effect copy = effect;
  }
  return 0;
}
