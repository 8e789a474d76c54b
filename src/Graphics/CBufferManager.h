// Pools vertex or index ranges of equal format, usage and pool into few shared Direct3D buffers
// that grow in granules. The data lives in the ranges, so a device loss only costs re-creating
// the buffers and copying again.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "Graphics/CDeviceObject.h"
#include "Graphics/CManagedBuffer.h"

template <class Buffer, class Format, DWORD MaxElements, DWORD StepElements>
class CBufferManager : public CDeviceObject {
 public:
  class TBufferInfo : public CManagedBuffer::TGroup {
   public:
    void UpdateManagedBuffers() override;
    // Lets go of the Direct3D buffer and sends every member back to not uploaded.
    void ReleaseBuffer();

    DWORD m_dwNeededBytes = 0;
    DWORD m_dwAllocatedBytes = 0;
    DWORD m_dwUsage = 0;
    D3DPOOL m_Pool = D3DPOOL_DEFAULT;
    Format m_Format{};
    Buffer* m_pBuffer = nullptr;
    UINT m_uElementSize = 0;
    DWORD m_dwElementCount = 0;
    std::list<std::weak_ptr<CManagedBuffer>> m_Members;

   private:
    void DetachMembers();
  };

  CBufferManager() = default;
  ~CBufferManager() override;

  // Format: a D3DFORMAT for index ranges, an FVF code for vertex ranges. Null (logged) for a
  // format whose element size is 0.
  std::shared_ptr<CManagedBuffer> CreateBuffer(UINT byteSize, Format format, DWORD usage, D3DPOOL pool,
                                               bool dedicated, const std::string& name);
  void OnLostDevice() override;

  const std::vector<std::shared_ptr<TBufferInfo>>& GetGroups() const { return m_Groups; }

 private:
  void AddManagedBuffer(const std::shared_ptr<CManagedBuffer>& pRange);

  std::vector<std::shared_ptr<TBufferInfo>> m_Groups;
};

typedef CBufferManager<IDirect3DIndexBuffer9, D3DFORMAT, 1000000, 40000> CIndexBufferManager;
typedef CBufferManager<IDirect3DVertexBuffer9, DWORD, 4294967295u, 5000> CVertexBufferManager;

extern template class CBufferManager<IDirect3DIndexBuffer9, D3DFORMAT, 1000000, 40000>;
extern template class CBufferManager<IDirect3DVertexBuffer9, DWORD, 4294967295u, 5000>;

// The process-wide managers, created (and registered as device objects) on first use.
CIndexBufferManager* GetIndexBufferManager();
CVertexBufferManager* GetVertexBufferManager();
