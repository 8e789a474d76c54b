/*
 * Serves reads from an owned C stream, whose own position is the file position. Read moves that
 * position, while GetSize and GetData put it back. GetData hands out a single internal copy, valid
 * until the next GetData, ReleaseData or destruction.
 */
#include "Storage/CDiskFile.h"

#include <climits>

#include "Utils/CLogFile.h"

namespace Storage {

CDiskFile::CDiskFile(FILE* stream) : m_pStream(stream) {}

CDiskFile::~CDiskFile() {
  delete[] m_pData;
  if (m_pStream) std::fclose(m_pStream);
}

int CDiskFile::GetSize() {
  long old = std::ftell(m_pStream);
  std::fseek(m_pStream, 0, SEEK_END);
  long size = std::ftell(m_pStream);
  std::fseek(m_pStream, old, SEEK_SET);
  if (size < 0) return 0;
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

int CDiskFile::Read(void* dest, int count) {
  if (count < 0 || !dest) return 0;
  // Answered here because fread returns 0 for items of size zero, which would look like a failure.
  if (count == 0) return 1;
  // One item of count bytes makes the result all or nothing.
  return std::fread(dest, static_cast<size_t>(count), 1, m_pStream) == 1 ? 1 : 0;
}

int CDiskFile::Tell() {
  long pos = std::ftell(m_pStream);
  return pos < 0 ? 0 : (pos > INT_MAX ? INT_MAX : static_cast<int>(pos));
}

void CDiskFile::Seek(int position) { std::fseek(m_pStream, position < 0 ? 0 : position, SEEK_SET); }

const void* CDiskFile::GetData(int count) {
  delete[] m_pData;
  m_pData = nullptr;
  if (count < 0) return nullptr;
  // At least one byte is allocated, so a request for 0 bytes still returns a non-null pointer.
  unsigned char* data = new unsigned char[count > 0 ? count : 1];
  int pos = Tell();
  int ok = Read(data, count);
  Seek(pos);
  if (!ok) {
    // A short read would hand out bytes that were never read.
    delete[] data;
    g_Log.Printf("Error: Can't read %i bytes at %i of a disk file.\n", count, pos);
    return nullptr;
  }
  m_pData = data;
  return m_pData;
}

void CDiskFile::ReleaseData() {
  delete[] m_pData;
  m_pData = nullptr;
}

}  // namespace Storage
