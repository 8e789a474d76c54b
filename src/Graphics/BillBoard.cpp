/*
 * Loads a picture as a texture and draws it as a rotated, additively blended square at a pixel
 * position. Render works out the four corners anew on each call, then sets its states between
 * PushStates and PopStates so that the caller's cached states come back. The destructor gives up
 * the texture and corrects the memory totals in the state cache.
 */
#include "Graphics/BillBoard.h"

#include <algorithm>
#include <cctype>

#include "D3DX9/D3DX9Tex.h"
#include "Graphics/CDeviceStateCache.h"
#include "Graphics/ConvertTexture.h"
#include "Utils/DXUtil.h"

namespace {

// Compares just the last three characters, ignoring case: "a.jpg" matches, while "a.jpeg" ends in
// "PEG" and does not. The lambda takes unsigned char because toupper is undefined for negative
// values other than EOF.
bool HasPictureExtension(const std::string& name) {
  if (name.size() < 3) return false;
  std::string ext = name.substr(name.size() - 3);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return ext == "JPG" || ext == "BMP";
}

const D3DXMATRIX& Identity() {
  static const D3DXMATRIX s_Identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return s_Identity;
}

}  // namespace

BillBoard::BillBoard(IDirect3DDevice9* pDevice, const std::string& textureName, UINT size,
                     const D3DXMATRIX& placement, bool convertAlpha)
    : m_uSize(size), m_Placement(placement), m_pDevice(pDevice) {
  m_pTexture =
      DXUtil::CreateTextureFromStorage(textureName.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_A8R8G8B8, nullptr);
  if (m_pTexture && convertAlpha && HasPictureExtension(textureName)) SetAlphaFromColor(m_pTexture);
  // Placeholders until Render fills them in. The indices form two triangles that share the edge
  // between corners 1 and 2.
  m_Vertices.assign(4, Vertex{0, 0, 0, 1, 0, 0, 0, 0});
  m_Indices = {0, 1, 2, 3, 2, 1};
}

BillBoard::~BillBoard() {
  if (m_pTexture) {
    CDeviceStateCache* pCache = FindDeviceStateCache();
    // The size has to be read while the texture still exists.
    const UINT bytes = GetTextureMemorySize(m_pTexture);
    if (pCache) {
      // Subtracting at most the current total keeps the unsigned counters from wrapping below
      // zero.
      pCache->m_dwTotalVideoMemory -= std::min<DWORD>(bytes, pCache->m_dwTotalVideoMemory);
      pCache->m_dwLoadedTextureMemory -= std::min<DWORD>(bytes, pCache->m_dwLoadedTextureMemory);
    }
    m_pTexture->Release();
  }
}

void BillBoard::Render() {
  if (!m_bVisible || !m_pDevice) return;
  D3DXMATRIX rotation;
  const D3DXVECTOR3 axis(0, 0, 1);
  D3DXMatrixRotationAxis(&rotation, &axis, m_fAngle);
  // The corners lie around the origin, so the turn is about the sprite's own centre. Size 64 with
  // _41 = 100 and angle 0 spans x from 68 to 132.
  const float h = static_cast<float>(m_uSize) / 2;
  const D3DXVECTOR3 corners[4] = {{-h, -h, 0}, {-h, h, 0}, {h, -h, 0}, {h, h, 0}};
  const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, &corners[i], &rotation);
    // XYZRHW vertices are finished screen coordinates, so the placement's translation is added
    // here by hand; only its x and y count.
    m_Vertices[i] = {p.x + m_Placement._41, p.y + m_Placement._42, p.z, 1.0f, 0xFFFFFFFF, 0xFF000000,
                     uv[i][0], uv[i][1]};
  }
  CDeviceStateCache* pCache = GetDeviceStateCache();
  pCache->PushStates();
  SetRenderStates(pCache);
  pCache->SetTransform(D3DTS_WORLD, &Identity());
  m_pDevice->SetFVF(kFVF);
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  m_pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, m_Indices.data(), D3DFMT_INDEX16, m_Vertices.data(),
                                    sizeof(Vertex));
  pCache->PopStates();
}

void BillBoard::SetRenderStates(CDeviceStateCache* pCache) {
  pCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  pCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  pCache->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  pCache->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  pCache->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // The BYTE is widened first, as 255 << 24 does not fit an int. An m_Alpha of 128 gives
  // 0x80FFFFFF, which roughly halves the texture's alpha in the MODULATE stage above.
  pCache->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_Alpha) << 24 | 0x00FFFFFF);
  if (m_pDevice) m_pDevice->SetTexture(0, m_pTexture);
  pCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pCache->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  pCache->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  pCache->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  pCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  // Colour times alpha is added to the target, so black or fully clear texels leave the picture as
  // it is.
  pCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  pCache->SetRenderState(D3DRS_ZENABLE, m_dwDepthTest ? 1 : 0);
  pCache->SetRenderState(D3DRS_ZWRITEENABLE, 0);
}
