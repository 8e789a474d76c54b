/*
 * Implements the byte block D3DX hands out: D3DXCreateBuffer makes a zero-filled Buffer of fixed
 * size and passes it on as an ID3DXBuffer.
 */
#include "D3DX9/D3DX9Core.h"

#include <atomic>
#include <new>
#include <vector>

namespace {

class Buffer final : public ComObject<ID3DXBuffer, IID_ID3DXBuffer> {
 public:
  explicit Buffer(DWORD n) : m_bytes(n, 0) {}
  // A zero-byte buffer reports null instead of an unspecified pointer.
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return static_cast<DWORD>(m_bytes.size()); }

 private:
  std::vector<BYTE> m_bytes;
};

}  // namespace

HRESULT D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer) {
  if (!ppBuffer) return D3DERR_INVALIDCALL;
  Buffer* b = new (std::nothrow) Buffer(NumBytes);
  if (!b) return E_OUTOFMEMORY;
  *ppBuffer = b;
  return S_OK;
}
