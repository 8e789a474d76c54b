// The cost of building a scene's effects the way its materials do: the Lua text blocks generate
// the meta-effect text for each material's inputs, the text compiles (HLSL through the shader
// translator), and the first draw links the programs. Cold: a new process's first scene. From
// the cache: the same materials again, their variants taken from the manager's cache.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"
#include "Effects/MemoryStorage.h"
#include "Engine/EffectManager.h"
#include "Graphics/CDeviceStateCache.h"

namespace {

constexpr UINT kW = 256, kH = 256;
constexpr int kFiles = 4, kInputSets = 3, kMaterialsPerSet = 4;

// A meta-effect whose blocks write a pass with an HLSL pair that depends on the inputs.
std::string MetaEffectText(int file) {
  return "<Effect><Name>Bench" + std::to_string(file) +
         "</Name><Condition><Texture>Diffuse</Texture></Condition>\n<Technique><Name>Simple</Name><Pass>\n"
         "<RenderState State='CullMode' Value='None'/>\n"
         "<VertexShaderConstant Type='Matrix' Value='Variable:WorldViewProjection'/>\n"
         "<Stage><Texture Value='Variable:Diffuse'/></Stage>\n"
         "<PixelShaderConstant Type='Float4' Value='Variable:Tint'/>\n"
         "<VertexShader><Declaration><Stream><Register Number='0' Type='Float3' Semantics='Position'/>"
         "<Register Number='1' Type='Float2' Semantics='TexCoord'/></Stream></Declaration>"
         "<Code Type='hlsl'><![CDATA[struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
         "VSOut main(float3 p : POSITION, float2 uv : TEXCOORD0) {\n"
         "  VSOut o; o.pos = mul(float4(p, 1), WorldViewProjection); o.uv = uv * <lua>print(Variable.Scale)</lua>;"
         " return o; }\n]]></Code></VertexShader>\n"
         "<PixelShader><Code Type='hlsl'><![CDATA[float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
         "  float4 c = tex2D(Diffuse, uv) * Tint;\n"
         "<lua>for i = 1, Variable.Layers do print('  c.rgb = c.rgb * 0.9 + " +
         std::to_string(file) +
         " * 0.01;\\n') end</lua>"
         "  return c; }\n]]></Code></PixelShader>\n</Pass></Technique></Effect>\n";
}

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Costs {
  double text = 0, compile = 0, draw = 0;
  int compiled = 0, cached = 0;
};

struct Vertex {
  float x, y, z, u, v;
};

// One material: its copy of the meta-effect, evaluated for its inputs, compiled or taken from
// the cache, then drawn once.
void BuildMaterial(EffectManager& manager, IDirect3DDevice9* pDevice, int file, int scale, int layers,
                   Costs& costs) {
  Effect* pShared = manager.Find({"Diffuse"}, "Bench" + std::to_string(file));
  if (!pShared) return;
  Effect effect = *pShared;
  TLuaVariableTable inputs = {{"Scale", &scale}, {"Layers", &layers}};
  auto t0 = std::chrono::steady_clock::now();
  LuaMetaText::SetCurrentFileName(effect.m_FileName);
  effect.m_LuaText.Update(inputs);
  costs.text += Ms(t0);

  t0 = std::chrono::steady_clock::now();
  EffectManager::TVariableValues values = {{"Layers", layers}, {"Scale", scale}};
  if (const Effect* pVariant = manager.FindCompiledVariant(effect.m_FileName, values)) {
    effect = *pVariant;
    ++costs.cached;
  } else {
    effect.Load();
    manager.AddCompiledVariant(effect.m_FileName, values, effect);
    ++costs.compiled;
  }
  costs.compile += Ms(t0);
  if (effect.m_Techniques.empty()) return;

  Technique technique = effect.m_Techniques[0];
  technique.GetVariable("Tint")->SetVector(D3DXVECTOR4(1, 1, 1, 1));
  const Vertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  t0 = std::chrono::steady_clock::now();
  pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  pDevice->BeginScene();
  technique.GetPass(0).Apply();
  pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
  pDevice->EndScene();
  // Reading a pixel waits for the draw to finish.
  IDirect3DSurface9* pTarget = nullptr;
  IDirect3DSurface9* pCopy = nullptr;
  pDevice->GetRenderTarget(0, &pTarget);
  pDevice->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &pCopy, nullptr);
  pDevice->GetRenderTargetData(pTarget, pCopy);
  pCopy->Release();
  pTarget->Release();
  costs.draw += Ms(t0);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pDevice->SetVertexDeclaration(nullptr);
}

Costs BuildScene(EffectManager& manager, IDirect3DDevice9* pDevice) {
  Costs costs;
  for (int file = 0; file < kFiles; ++file)
    for (int set = 0; set < kInputSets; ++set)
      for (int m = 0; m < kMaterialsPerSet; ++m) BuildMaterial(manager, pDevice, file, 1 + set, 2 + set, costs);
  return costs;
}

void Print(const char* what, const Costs& c) {
  const int materials = kFiles * kInputSets * kMaterialsPerSet;
  std::printf("effects %-15s %2d materials (%2d compiled, %2d from the cache): text generation %8.2f ms, "
              "compilation %8.2f ms, first draw %8.2f ms, total %8.2f ms\n",
              what, materials, c.compiled, c.cached, c.text, c.compile, c.draw, c.text + c.compile + c.draw);
}

}  // namespace

int main() {
  IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kW, kH);
  IDirect3DDevice9* pDevice = nullptr;
  if (!pD3D || FAILED(pD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                         &pDevice))) {
    std::printf("effects: no headless device\n");
    return 1;
  }
  GetDeviceStateCache()->SetDefaultStates(pDevice);
  effecttest::MemoryStorage storage;
  for (int file = 0; file < kFiles; ++file) storage.Set("BENCH" + std::to_string(file) + ".XML", MetaEffectText(file));
  IDirect3DTexture9* pTexture = nullptr;
  pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr);
  {
    EffectManager manager(&storage);
    Print("cold", BuildScene(manager, pDevice));
    Print("from the cache", BuildScene(manager, pDevice));
  }
  {
    // A new manager has an empty variant cache; the shader translator keeps its own.
    EffectManager manager(&storage);
    Print("new manager", BuildScene(manager, pDevice));
  }
  pDevice->SetTexture(0, nullptr);
  pTexture->Release();
  GetDeviceStateCache()->SetDefaultStates(nullptr);
  pDevice->Release();
  pD3D->Release();
  return 0;
}
