// A file of a disk folder.
#pragma once

#include <cstdio>

#include "Storage/IStorageFile.h"

namespace Storage {

class CDiskFile : public IStorageFile {
 public:
  explicit CDiskFile(FILE* stream);  // takes the stream
  ~CDiskFile() override;
  int GetSize() override;
  int Read(void* dest, int count) override;
  int Tell() override;
  void Seek(int position) override;
  const void* GetData(int count) override;
  void ReleaseData() override;

 private:
  FILE* m_pStream;
  unsigned char* m_pData = nullptr;
};

}  // namespace Storage
