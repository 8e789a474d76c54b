/*
 * Gives a global memory block the face of a stream: a position moves through the block, and each
 * read or write locks it just for the copy. The block's size is asked for anew whenever it
 * matters, so the stream keeps no copy of it.
 */
#include "Ole/Ole.h"

#include <algorithm>
#include <cstring>

namespace {

class CGlobalStream : public ComObject<IStream, IID_IStream> {
 public:
  CGlobalStream(HGLOBAL block, bool deleteOnRelease) : m_block(block), m_delete(deleteOnRelease) {}

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (!pv) return STG_E_INVALIDPOINTER;
    // The minimum is taken in SIZE_T so that a large remainder is not truncated first; the result
    // is at most cb and fits a ULONG.
    const ULONG n = static_cast<ULONG>(std::min<SIZE_T>(cb, Left()));
    if (n) {
      const BYTE* data = static_cast<const BYTE*>(GlobalLock(m_block));
      if (!data) return E_OUTOFMEMORY;
      std::memcpy(pv, data + m_pos, n);
      GlobalUnlock(m_block);
      m_pos += n;
    }
    if (pcbRead) *pcbRead = n;
    return n == cb ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (!pv) return STG_E_INVALIDPOINTER;
    if (pcbWritten) *pcbWritten = 0;
    // All or nothing: with 10 bytes left, a write of 12 copies none and leaves the position alone.
    if (cb > Left()) return STG_E_MEDIUMFULL;
    if (cb) {
      BYTE* data = static_cast<BYTE*>(GlobalLock(m_block));
      if (!data) return E_OUTOFMEMORY;
      std::memcpy(data + m_pos, pv, cb);
      GlobalUnlock(m_block);
      m_pos += cb;
    }
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(m_pos); break;
      case STREAM_SEEK_END: base = static_cast<long long>(GlobalSize(m_block)); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // From STREAM_SEEK_END, a move of -4 in a block of 10 bytes gives 6.
    const long long to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    m_pos = static_cast<SIZE_T>(to);  // past the end is allowed; reads there give nothing
    if (newPosition) newPosition->QuadPart = static_cast<unsigned long long>(m_pos);
    return S_OK;
  }

 protected:
  ~CGlobalStream() override {
    // Without the flag the block stays the caller's, and must outlive the stream.
    if (m_delete) GlobalFree(m_block);
  }

 private:
  SIZE_T Left() const {
    const SIZE_T size = GlobalSize(m_block);
    // The comparison comes first because the unsigned subtraction would wrap once a seek has gone
    // past the end.
    return m_pos < size ? size - m_pos : 0;
  }

  HGLOBAL m_block;
  bool m_delete;
  SIZE_T m_pos = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (!hGlobal || !GlobalSize(hGlobal)) return E_INVALIDARG;
  *ppstm = new CGlobalStream(hGlobal, fDeleteOnRelease != FALSE);
  return S_OK;
}
