// A resource of the program, read in place.
#pragma once

#include "Storage/IStorageFile.h"
#include "Windows/Windows.h"

namespace Storage {

class CResourceFile : public IStorageFile {
 public:
  CResourceFile(const unsigned char* data, int size, HGLOBAL resource);
  ~CResourceFile() override;
  int GetSize() override;
  int Read(void* dest, int count) override;  // never past the end
  int Tell() override;
  void Seek(int position) override;
  const void* GetData(int count) override;  // into the resource; null past the end
  void ReleaseData() override;

 private:
  const unsigned char* m_pData;
  int m_nPosition = 0;
  int m_nSize;
  HGLOBAL m_hResource;
};

}  // namespace Storage
