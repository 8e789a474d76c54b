// Blur of a texture on the graphics card with the fixed-function pipeline: every pass draws a
// screen-sized quad several times into a render target, each time with the source shifted by a
// random sub-pixel offset and weighted so that the samples average; passes ping-pong between two
// render targets.
#pragma once

#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"

class CManagedTexture;

// Process-wide, rewritten by every CRandomBlur constructor and shared by all blurs.
struct RandomBlurLevelSettings {
  int m_nLevelThreshold;
  int m_nFullPasses;
  int m_nFullSamples;
  float m_fSpreadStep;
};
extern std::vector<D3DXVECTOR2> g_RandomBlurOffsets;
extern RandomBlurLevelSettings g_RandomBlurLevelSettings;

class CRandomBlur {
 public:
  enum : size_t { kOffsetCount = 10000 };

  // height and width of the render targets (0: the source's level-0 size); the fifth value is
  // not used; useWeightFactor multiplies the running sample weight by the weight factor.
  CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int height, int width, int unused,
              bool useWeightFactor);
  ~CRandomBlur();
  CRandomBlur(const CRandomBlur&) = delete;
  CRandomBlur& operator=(const CRandomBlur&) = delete;

  IDirect3DTexture9* Render();
  // The texture the next Render blurs (not owned).
  void SetSource(IDirect3DTexture9* pSource) { m_pSource = pSource; }
  void SetParameters(int passes, int samples, float spread);
  void SetLevel(int level);
  bool RestoreRenderTarget();

  static DWORD GetTextureFVF(int textureCount);

  bool IsValid() const { return m_bValid; }
  bool IsResultValid() const { return m_bResultValid; }
  int GetPasses() const { return m_nPasses; }
  int GetSamples() const { return m_nSamples; }
  float GetSpread() const { return m_fSpread; }
  int GetLevel() const { return m_nLevel; }
  int GetTextureUnits() const { return m_nTextureUnits; }
  UINT GetWidth() const { return static_cast<UINT>(m_QuadRect.right); }
  UINT GetHeight() const { return static_cast<UINT>(m_QuadRect.bottom); }
  // Render target 0 or 1 (null while it cannot be created).
  IDirect3DTexture9* GetTarget(int index);
  // Draw calls of the last pass, for statistics.
  int GetLastPassDrawCount() const { return m_nLastPassDraws; }

  float m_fWeightFactor = 1.0f;

 private:
  HRESULT SaveRenderTarget();
  void ReleaseSaved();
  HRESULT RenderPass(IDirect3DTexture9* pSource, int target, int pass);
  HRESULT DrawSingleQuad(float weight, float du, float dv, IDirect3DTexture9* pSource);
  HRESULT DrawMultiQuad(int first, int count, int pass, IDirect3DTexture9* pSource, float weight);
  D3DXVECTOR2 SampleOffset(int pass, int sample, const D3DXVECTOR2& mean) const;
  void SetWeightFactor(float weight, bool alphaToo);

  RECT m_QuadRect;
  bool m_bValid = true;
  int m_nPasses = 1;
  int m_nSamples = 1;
  float m_fSpread = 0.0f;
  IDirect3DDevice9* m_pDevice;
  IDirect3DTexture9* m_pSource;
  CManagedTexture* m_pTargets[2] = {nullptr, nullptr};
  IDirect3DSurface9* m_pSavedDepth = nullptr;
  IDirect3DSurface9* m_pSavedTarget = nullptr;
  D3DVIEWPORT9 m_SavedViewport{};
  D3DVIEWPORT9 m_Viewport{};
  bool m_bResultValid = false;
  int m_nLevel = 0;
  bool m_bUseWeightFactor;
  int m_nTextureUnits = 1;
  std::vector<float> m_Vertices;
  UINT m_uStrideBytes = 0;
  UINT m_uStrideFloats = 0;
  int m_nLastPassDraws = 0;
};
