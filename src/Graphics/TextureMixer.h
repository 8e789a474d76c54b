// Renders a mix of two textures into a render-target texture with the fixed-function pipeline:
// one screen-sized quad in one or two passes, whose two texture-coordinate sets scroll (and may
// rotate) with time. The technique is chosen by the mix mode and by what the device validates.
#pragma once

#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "Utils/CLocalTimer.h"

class TextureMixer {
 public:
  struct MixVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float tu0, tv0, tu1, tv1;
  };
  static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

  TextureMixer(IDirect3DBaseTexture9* pFirst, IDirect3DBaseTexture9* pSecond, IDirect3DTexture9* pTarget);

  WORD SetTexture(IDirect3DTexture9* pTarget);
  void SetMode(DWORD mode);
  HRESULT Render(IDirect3DDevice9* pDevice);

  DWORD GetTechnique() const { return m_dwTechnique; }
  DWORD GetMode() const { return m_dwMode; }
  bool NeedsChoice() const { return m_bRechoose; }
  const std::vector<MixVertex>& GetVertices() const { return m_Vertices; }
  const D3DVIEWPORT9& GetViewport() const { return m_Viewport; }

 private:
  void BuildVertices();
  HRESULT ChooseTechnique();
  bool Validate(DWORD technique);
  bool ValidateCurrent(IDirect3DDevice9* pDevice, DWORD technique);
  void AdvanceTextureCoordinates();
  HRESULT Draw(IDirect3DDevice9* pDevice);
  void SetOneStageStates(IDirect3DDevice9* pDevice);
  void SetBlendPassStates(IDirect3DDevice9* pDevice, bool inverse);
  void SetModulateStates(IDirect3DDevice9* pDevice);
  void SetAlphaBlendStates(IDirect3DDevice9* pDevice);
  void DrawQuad(IDirect3DDevice9* pDevice);
  void LogRefusal(DWORD key, HRESULT hr);

  CLocalTimer m_Timer;

 public:
  IDirect3DBaseTexture9* m_pFirst;
  IDirect3DBaseTexture9* m_pSecond;

 private:
  IDirect3DTexture9* m_pTarget = nullptr;
  D3DVIEWPORT9 m_Viewport{};
  std::vector<MixVertex> m_Vertices;
  WORD m_wVertexCount = 0;
  std::vector<WORD> m_Indices;
  WORD m_wIndexCount = 0;

 public:
  float m_fScrollU0 = 0, m_fScrollV0 = 0, m_fScrollU1 = 0, m_fScrollV1 = 0;
  float m_fRotation0 = 0, m_fRotation1 = 0;
  D3DXVECTOR2 m_RotationCentre0{0, 0}, m_RotationCentre1{0, 0};
  float m_fRepeat0 = 1.0f, m_fRepeat1 = 1.0f;
  BYTE m_MixAlpha = 128;
  bool m_bUseTextureAlpha = false;

 private:
  bool m_bRechoose = true;
  DWORD m_dwTechnique = 0;
  DWORD m_dwMode = 0;
  // Refusals already logged since the last SetMode, one bit a message.
  DWORD m_dwLoggedRefusals = 0;
};
