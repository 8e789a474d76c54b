#include "Graphics/RefCounter.h"

// Out of line: the deleting destructor is reached through the vtable, whichever base this is.
int RefCounter::Release() {
  const int left = --m_nRefCount;
  if (left <= 0) delete this;
  return left;
}
