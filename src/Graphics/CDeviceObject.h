// Base of every object that holds DEFAULT-pool resources: registered with the device-state cache
// for its whole life, told to let go of its resources before the device is reset, and expected to
// re-create them on their next use.
#pragma once

class CDeviceObject {
 public:
  CDeviceObject();
  virtual ~CDeviceObject();
  CDeviceObject(const CDeviceObject&) = delete;
  CDeviceObject& operator=(const CDeviceObject&) = delete;

  virtual void OnLostDevice() = 0;
};
