// One textured square in screen space: a sprite of a given pixel size centred on a screen
// position, turned about the view axis, faded by an 8-bit alpha and added to the picture.
#pragma once

#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"

class CDeviceStateCache;

class BillBoard {
 public:
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
  };
  static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

  // convertAlpha: a JPG or BMP picture gets its alpha from its colour (dark becomes clear).
  BillBoard(IDirect3DDevice9* pDevice, const std::string& textureName, UINT size, const D3DXMATRIX& placement,
            bool convertAlpha);
  virtual ~BillBoard();
  BillBoard(const BillBoard&) = delete;
  BillBoard& operator=(const BillBoard&) = delete;

  void Render();
  void SetRenderStates(CDeviceStateCache* pCache);

  IDirect3DTexture9* GetTexture() const { return m_pTexture; }
  const std::vector<Vertex>& GetVertices() const { return m_Vertices; }

 private:
  IDirect3DTexture9* m_pTexture = nullptr;

 public:
  bool m_bVisible = true;
  UINT m_uSize;
  D3DXMATRIX m_Placement;
  BYTE m_Alpha = 255;
  DWORD m_dwDepthTest = 0;
  float m_fAngle = 0.0f;

 private:
  std::vector<Vertex> m_Vertices;
  std::vector<WORD> m_Indices;
  IDirect3DDevice9* m_pDevice;
};
