/*
 * Construction creates the cache if needed; destruction merely looks it up, tolerating its
 * absence.
 */
#include "Graphics/CDeviceObject.h"

#include "Graphics/CDeviceStateCache.h"

CDeviceObject::CDeviceObject() { GetDeviceStateCache()->AddDeviceObject(this); }

CDeviceObject::~CDeviceObject() {
  if (CDeviceStateCache* pCache = FindDeviceStateCache()) pCache->RemoveDeviceObject(this);
}
