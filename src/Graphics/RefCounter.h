// Intrusive reference count shared by meshes and managed textures: a new object (a copy too)
// starts at 0; the holder whose release brings the count to 0 deletes the object.
#pragma once

class RefCounter {
 public:
  RefCounter() = default;
  RefCounter(const RefCounter&) : m_nRefCount(0) {}
  RefCounter& operator=(const RefCounter&) { return *this; }
  virtual ~RefCounter() = default;

  int AddRef() { return ++m_nRefCount; }
  // Returns the count left; the object is gone when it returns 0.
  int Release();
  int GetRefCount() const { return m_nRefCount; }

 private:
  int m_nRefCount = 0;
};
