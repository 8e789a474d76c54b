// An open file of a storage, with a read position.
#pragma once

namespace Storage {

class IStorageFile {
 public:
  virtual int GetSize() = 0;
  // 1 when all count bytes were read from the position, else 0 (what could be read is copied).
  virtual int Read(void* dest, int count) = 0;
  virtual int Tell() = 0;
  virtual void Seek(int position) = 0;
  // count bytes from the position, held by the file until ReleaseData or the next GetData;
  // null when fewer than count bytes are there. The position does not move.
  virtual const void* GetData(int count) = 0;
  virtual void ReleaseData() = 0;
  virtual ~IStorageFile();
};

}  // namespace Storage
