/*
 * Packs many small index or vertex ranges into a few shared Direct3D buffers. CreateBuffer only
 * describes a range and places it in a group of the same format, usage and pool;
 * UpdateManagedBuffers later creates the group's buffer and copies the members' data into it.
 * Groups hold their members weakly, so a range that its users drop disappears at a later update.
 * As the data also stays in the ranges, ReleaseBuffer can give up a buffer and the next update
 * fills a new one.
 */
#include "Graphics/CBufferManager.h"

#include <cstring>

#include "D3DX9/D3DX9Mesh.h"
#include "D3DX9/DxErr.h"
#include "Graphics/CDeviceStateCache.h"
#include "Utils/CLogFile.h"

namespace {

// What differs between the index and the vertex instance.
template <class Buffer>
struct TBufferTraits;

template <>
struct TBufferTraits<IDirect3DIndexBuffer9> {
  static constexpr const char* kUpdateName =
      "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
      "UpdateManagedBuffers";
  static UINT ElementSize(D3DFORMAT) { return 2; }
  static HRESULT Create(IDirect3DDevice9* pDevice, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DIndexBuffer9** ppBuffer) {
    return pDevice->CreateIndexBuffer(length, usage, format, pool, ppBuffer, nullptr);
  }
  // Returned by reference, so that the shared code can both add to and subtract from the right
  // total.
  static DWORD& Counter(CDeviceStateCache* pCache) { return pCache->m_dwIndexBufferMemory; }
};

template <>
struct TBufferTraits<IDirect3DVertexBuffer9> {
  static constexpr const char* kUpdateName =
      "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
      "UpdateManagedBuffers";
  // A size of 0 makes CreateBuffer refuse the format.
  static UINT ElementSize(DWORD fvf) { return D3DXGetFVFVertexSize(fvf); }
  static HRESULT Create(IDirect3DDevice9* pDevice, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                        IDirect3DVertexBuffer9** ppBuffer) {
    return pDevice->CreateVertexBuffer(length, usage, fvf, pool, ppBuffer, nullptr);
  }
  static DWORD& Counter(CDeviceStateCache* pCache) { return pCache->m_dwVertexBufferMemory; }
};

}  // namespace

// Members keep a plain pointer to the group's buffer, which would dangle after a release. The null
// pointer also tells UpdateManagedBuffers that the range has no place yet.
template <class Buffer, class Format, DWORD MaxElements, DWORD StepElements>
void CBufferManager<Buffer, Format, MaxElements, StepElements>::TBufferInfo::DetachMembers() {
  for (const std::weak_ptr<CManagedBuffer>& member : m_Members) {
    if (std::shared_ptr<CManagedBuffer> p = member.lock()) {
      p->m_bUploaded = false;
      p->m_pBuffer = nullptr;
    }
  }
}

// Setting the allocated size to 0 makes a second call subtract nothing, and makes the next update
// of a group that needs bytes create a buffer again. The cache may already be gone, in which case
// the totals are skipped.
template <class Buffer, class Format, DWORD MaxElements, DWORD StepElements>
void CBufferManager<Buffer, Format, MaxElements, StepElements>::TBufferInfo::ReleaseBuffer() {
  if (CDeviceStateCache* pCache = FindDeviceStateCache()) {
    pCache->m_dwTotalVideoMemory -= m_dwAllocatedBytes;
    TBufferTraits<Buffer>::Counter(pCache) -= m_dwAllocatedBytes;
  }
  m_dwAllocatedBytes = 0;
  if (m_pBuffer) {
    m_pBuffer->Release();
    m_pBuffer = nullptr;
  }
  DetachMembers();
}

template <class Buffer, class Format, DWORD MaxElements, DWORD StepElements>
void CBufferManager<Buffer, Format, MaxElements, StepElements>::TBufferInfo::UpdateManagedBuffers() {
  CDeviceStateCache* pCache = GetDeviceStateCache();
  bool grown = false;
  if (m_dwNeededBytes > m_dwAllocatedBytes) {
    ReleaseBuffer();
    IDirect3DDevice9* pDevice = pCache->GetDevice();
    const DWORD granule = m_uElementSize * StepElements;
    // Rounds up to whole steps with room to spare: vertices of 32 bytes give a step of 160000, so
    // 200000 needed bytes allocate 320000, and exactly 160000 do as well. Small additions then
    // need no new buffer.
    const DWORD size = (m_dwNeededBytes / granule + 1) * granule;
    const HRESULT hr = pDevice ? TBufferTraits<Buffer>::Create(pDevice, size, m_dwUsage, m_Format, m_Pool, &m_pBuffer)
                               : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
      m_pBuffer = nullptr;
      g_Log.Printf("FAILED to create buffer: %s (%s)\n", TBufferTraits<Buffer>::kUpdateName, DXGetErrorStringA(hr));
      // The allocated size is still 0 from ReleaseBuffer, so the next update tries again.
      return;
    }
    pCache->m_dwTotalVideoMemory += size;
    TBufferTraits<Buffer>::Counter(pCache) += size;
    m_dwAllocatedBytes = size;
    grown = true;
  }
  if (!m_pBuffer) return;

  // Rewrite from the first range that changed or joined; a range that is gone forces a packed
  // rewrite of the whole group.
  DWORD start = 0;
  auto first = m_Members.begin();
  // A new buffer is empty and a dynamic one is locked with DISCARD, which drops its contents; both
  // need all members written from offset 0.
  if (!grown && !(m_dwUsage & D3DUSAGE_DYNAMIC)) {
    bool found = false;
    DWORD position = 0;
    for (auto it = m_Members.begin(); it != m_Members.end(); ++it) {
      std::shared_ptr<CManagedBuffer> p = it->lock();
      if (!p) {
        start = 0;
        first = m_Members.begin();
        found = true;
        break;
      }
      // New ranges are appended at the end, so those behind this one have no place either and the
      // search can stop.
      if (!p->m_pBuffer) {
        if (!found) {
          start = position;
          first = it;
          found = true;
        }
        break;
      }
      // The search goes on after a changed range, because a vanished one further back still forces
      // a rewrite from 0. With sizes 100, 200 and 50 and only the second changed, writing starts
      // at byte 100.
      if (!p->m_bUploaded && !found) {
        start = position;
        first = it;
        found = true;
      }
      position += p->GetSize();
    }
    if (!found) {
      start = 0;
      first = m_Members.begin();
    }
  }

  BYTE* pData = nullptr;
  const DWORD lockSize = m_dwNeededBytes - start;
  // A lock size of 0 would mean the entire buffer to Direct3D, so an empty stretch is not locked
  // at all. If the lock fails, changed ranges stay marked as not uploaded and a later update
  // retries them.
  if (lockSize > 0) {
    void* pLocked = nullptr;
    const DWORD flags = (m_dwUsage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0;
    if (FAILED(m_pBuffer->Lock(start, lockSize, &pLocked, flags)) || !pLocked) return;
    pData = static_cast<BYTE*>(pLocked);
  }
  DWORD written = 0;
  bool removed = false;
  for (auto it = first; it != m_Members.end();) {
    std::shared_ptr<CManagedBuffer> p = it->lock();
    if (!p) {
      it = m_Members.erase(it);
      removed = true;
      continue;
    }
    p->m_pBuffer = m_pBuffer;
    p->m_uOffset = start + written;
    // A range without data keeps its place in the buffer; just the copy is skipped.
    if (!p->m_Data.empty()) std::memcpy(pData + written, p->m_Data.data(), p->m_Data.size());
    written += p->GetSize();
    p->m_bUploaded = true;
    ++it;
  }
  if (pData) m_pBuffer->Unlock();

  // Vanished ranges counted towards the totals until now. Recounting the living ones lets
  // AddManagedBuffer use the room again, while the buffer keeps its size.
  if (removed) {
    m_dwNeededBytes = 0;
    m_dwElementCount = 0;
    for (const std::weak_ptr<CManagedBuffer>& member : m_Members) {
      if (std::shared_ptr<CManagedBuffer> p = member.lock()) {
        m_dwNeededBytes += p->GetSize();
        m_dwElementCount += p->GetElementCount();
      }
    }
  }
}

// Ranges may outlive the manager; ReleaseBuffer clears their buffer pointers.
template <class Buffer, class Format, DWORD MaxElements, DWORD StepElements>
CBufferManager<Buffer, Format, MaxElements, StepElements>::~CBufferManager() {
  for (const std::shared_ptr<TBufferInfo>& pGroup : m_Groups) pGroup->ReleaseBuffer();
}

// No Direct3D buffer is created here. The manager keeps only a weak reference, so the range lives
// as long as the caller holds the returned pointer.
template <class Buffer, class Format, DWORD MaxElements, DWORD StepElements>
std::shared_ptr<CManagedBuffer> CBufferManager<Buffer, Format, MaxElements, StepElements>::CreateBuffer(
    UINT byteSize, Format format, DWORD usage, D3DPOOL pool, bool dedicated, const std::string& name) {
  // Without stream offsets every range must start at offset 0 of its own buffer.
  if (IDirect3DDevice9* pDevice = GetDeviceStateCache()->GetDevice()) {
    D3DCAPS9 caps;
    if (SUCCEEDED(pDevice->GetDeviceCaps(&caps)) && !(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) dedicated = true;
  }
  const UINT elementSize = TBufferTraits<Buffer>::ElementSize(format);
  if (elementSize == 0) {
    g_Log.Printf("Error at function CBufferManager::CreateBuffer: format 0x%x of \"%s\" has no element size\n",
                 static_cast<unsigned>(format), name.c_str());
    return nullptr;
  }
  auto pRange = std::make_shared<CManagedBuffer>(byteSize, static_cast<DWORD>(format), usage, pool, elementSize, name);
  pRange->m_pManager = this;
  pRange->m_bDedicated = dedicated;
  AddManagedBuffer(pRange);
  return pRange;
}

template <class Buffer, class Format, DWORD MaxElements, DWORD StepElements>
void CBufferManager<Buffer, Format, MaxElements, StepElements>::AddManagedBuffer(
    const std::shared_ptr<CManagedBuffer>& pRange) {
  // The first group that matches and has room takes the range; a dedicated range skips the search
  // and opens a new group.
  if (!pRange->m_bDedicated) {
    for (const std::shared_ptr<TBufferInfo>& pGroup : m_Groups) {
      if (static_cast<DWORD>(pGroup->m_Format) != pRange->m_dwFormat || pGroup->m_dwUsage != pRange->m_dwUsage ||
          pGroup->m_Pool != pRange->m_Pool)
        continue;
      // Added in 64 bits, since the vertex limit is the largest DWORD and a 32-bit sum would wrap
      // instead of exceeding it. An index group of 990000 elements refuses a range of 20000.
      if (static_cast<unsigned long long>(pGroup->m_dwElementCount) + pRange->m_uElementCount > MaxElements)
        continue;
      pGroup->m_dwNeededBytes += pRange->GetSize();
      pGroup->m_dwElementCount += pRange->m_uElementCount;
      pGroup->m_Members.push_back(pRange);
      pRange->m_pGroup = pGroup;
      return;
    }
  }
  // No limit is checked here, so a range larger than MaxElements still gets a group.
  auto pGroup = std::make_shared<TBufferInfo>();
  pGroup->m_dwNeededBytes = pRange->GetSize();
  pGroup->m_dwUsage = pRange->m_dwUsage;
  pGroup->m_Pool = pRange->m_Pool;
  pGroup->m_Format = static_cast<Format>(pRange->m_dwFormat);
  pGroup->m_uElementSize = pRange->m_uElementSize;
  pGroup->m_dwElementCount = pRange->m_uElementCount;
  pGroup->m_Members.push_back(pRange);
  m_Groups.push_back(pGroup);
  pRange->m_pGroup = pGroup;
}

// Buffers in the default pool must be released before a device can be reset. Groups and members
// stay, so the next update rebuilds the buffers from the stored data.
template <class Buffer, class Format, DWORD MaxElements, DWORD StepElements>
void CBufferManager<Buffer, Format, MaxElements, StepElements>::OnLostDevice() {
  for (const std::shared_ptr<TBufferInfo>& pGroup : m_Groups) pGroup->ReleaseBuffer();
}

// The method bodies are visible only here, so other code can link to just these two instances.
template class CBufferManager<IDirect3DIndexBuffer9, D3DFORMAT, 1000000, 40000>;
template class CBufferManager<IDirect3DVertexBuffer9, DWORD, 4294967295u, 5000>;

// Never destroyed: shared buffers must not be released after the device at process exit.
CIndexBufferManager* GetIndexBufferManager() {
  static CIndexBufferManager* s_pManager = new CIndexBufferManager();
  return s_pManager;
}

// Lives until the process ends, for the same reason as the index manager.
CVertexBufferManager* GetVertexBufferManager() {
  static CVertexBufferManager* s_pManager = new CVertexBufferManager();
  return s_pManager;
}
