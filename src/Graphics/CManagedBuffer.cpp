/*
 * Keeps one range's bytes in system memory and defers the copy: Lock with modify marks the range
 * stale, and Update hands a stale range to the group sharing its Direct3D buffer. If that group is
 * gone, Update does nothing and the range stays stale.
 */
#include "Graphics/CManagedBuffer.h"

CManagedBuffer::CManagedBuffer(UINT byteSize, DWORD format, DWORD usage, D3DPOOL pool, UINT elementSize,
                               const std::string& name)
    : m_Data(byteSize),
      m_dwFormat(format),
      m_dwUsage(usage),
      m_Pool(pool),
      m_uElementSize(elementSize),
      m_uElementCount(elementSize ? byteSize / elementSize : 0),
      m_Name(name) {}

BYTE* CManagedBuffer::Lock(bool modify) {
  if (modify) m_bUploaded = false;
  return m_Data.data();
}

void CManagedBuffer::Update() {
  if (m_bUploaded) return;
  if (std::shared_ptr<TGroup> pGroup = m_pGroup.lock()) pGroup->UpdateManagedBuffers();
}

FVFLayout::FVFLayout(DWORD fvf) {
  m_NormalOffset = 12;
  m_DiffuseOffset = 12;
  m_TexCoordOffset = 12;
  m_bHasDiffuse = false;
  m_bHasNormal = (fvf & D3DFVF_NORMAL) != 0;
  if (m_bHasNormal) {
    m_DiffuseOffset = 24;
    m_TexCoordOffset = 24;
  }
  // Diffuse and specular add 4 bytes each: normal, diffuse and one texture set put the coordinates
  // at 28.
  m_TexCoordCount = static_cast<BYTE>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (m_TexCoordCount != 0) {
    if (fvf & D3DFVF_DIFFUSE) {
      m_bHasDiffuse = true;
      m_TexCoordOffset += 4;
    }
    if (fvf & D3DFVF_SPECULAR) m_TexCoordOffset += 4;
  }
}
