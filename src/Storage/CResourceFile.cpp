/*
 * Reads from a resource already in memory, with m_nPosition as the file position. GetData returns
 * a pointer into that memory instead of a copy, so ReleaseData has nothing to free.
 */
#include "Storage/CResourceFile.h"

#include <cstring>

#include "Utils/CLogFile.h"

namespace Storage {

CResourceFile::CResourceFile(const unsigned char* data, int size, HGLOBAL resource)
    : m_pData(data), m_nSize(size), m_hResource(resource) {}

CResourceFile::~CResourceFile() {
  if (m_hResource) FreeResource(m_hResource);
}

int CResourceFile::GetSize() { return m_nSize; }

int CResourceFile::Read(void* dest, int count) {
  if (count < 0 || !dest) return 0;
  // Seek limits only negative positions, so the position may lie past the end; nothing is left
  // then.
  int left = m_nPosition < m_nSize ? m_nSize - m_nPosition : 0;
  int n = count < left ? count : left;
  if (n > 0) std::memcpy(dest, m_pData + m_nPosition, static_cast<size_t>(n));
  // A short read still copies and advances: at 8 of 10 bytes, asking for 4 copies 2, moves to 10
  // and returns 0.
  m_nPosition += n;
  return n == count ? 1 : 0;
}

int CResourceFile::Tell() { return m_nPosition; }

void CResourceFile::Seek(int position) { m_nPosition = position < 0 ? 0 : position; }

const void* CResourceFile::GetData(int count) {
  // Comparing with the remaining bytes avoids adding position and count, which could overflow.
  if (count < 0 || m_nPosition > m_nSize || count > m_nSize - m_nPosition) {
    g_Log.Printf("Error: Can't take %i bytes at %i of a resource of %i bytes.\n", count, m_nPosition, m_nSize);
    return nullptr;
  }
  return m_pData + m_nPosition;
}

void CResourceFile::ReleaseData() {}

}  // namespace Storage
