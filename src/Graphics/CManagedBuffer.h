// A range of vertices or indices kept in system memory and copied on demand into a Direct3D
// buffer that it shares with other ranges of the same format, usage and pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"

class CManagedBuffer {
 public:
  // The shared Direct3D buffer a range belongs to (CBufferManager::TBufferInfo).
  class TGroup {
   public:
    virtual ~TGroup() = default;
    virtual void UpdateManagedBuffers() = 0;
  };

  CManagedBuffer(UINT byteSize, DWORD format, DWORD usage, D3DPOOL pool, UINT elementSize, const std::string& name);

  // The system-memory copy (no device call); with modify set the next Update copies it again.
  BYTE* Lock(bool modify);
  // Makes the range drawable; call right before binding its buffer.
  void Update();

  // Valid after Update: the shared buffer (not owned) and the range's byte offset inside it.
  IDirect3DVertexBuffer9* GetVertexBuffer() const { return static_cast<IDirect3DVertexBuffer9*>(m_pBuffer); }
  IDirect3DIndexBuffer9* GetIndexBuffer() const { return static_cast<IDirect3DIndexBuffer9*>(m_pBuffer); }
  UINT GetOffset() const { return m_uOffset; }
  bool IsUploaded() const { return m_bUploaded; }
  bool IsDedicated() const { return m_bDedicated; }
  UINT GetSize() const { return static_cast<UINT>(m_Data.size()); }
  UINT GetElementSize() const { return m_uElementSize; }
  UINT GetElementCount() const { return m_uElementCount; }
  DWORD GetFormat() const { return m_dwFormat; }
  DWORD GetUsage() const { return m_dwUsage; }
  D3DPOOL GetPool() const { return m_Pool; }
  const std::string& GetName() const { return m_Name; }

  std::vector<BYTE> m_Data;
  void* m_pManager = nullptr;
  std::weak_ptr<TGroup> m_pGroup;
  IDirect3DResource9* m_pBuffer = nullptr;
  UINT m_uOffset = 0;
  bool m_bUploaded = false;
  bool m_bDedicated = false;
  DWORD m_dwFormat;
  DWORD m_dwUsage;
  D3DPOOL m_Pool;
  UINT m_uElementSize;
  UINT m_uElementCount;
  std::string m_Name;
};

// Where the parts of one vertex of an FVF lie, for code that walks vertex data in memory.
struct FVFLayout {
  explicit FVFLayout(DWORD fvf);

  bool m_bHasNormal;
  BYTE m_NormalOffset;
  bool m_bHasDiffuse;
  BYTE m_DiffuseOffset;
  BYTE m_TexCoordCount;
  BYTE m_TexCoordOffset;
};
