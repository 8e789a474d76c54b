// Making and ending the headless stand-in device every device fixture starts from.
#pragma once

#include <gtest/gtest.h>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Test.h"

namespace hmtest {

// A headless device of width x height on a new Direct3D object (its parameters in *pParams when
// asked); a fatal failure when either cannot be made (call it in ASSERT_NO_FATAL_FAILURE).
inline void CreateHeadlessDevice(UINT width, UINT height, IDirect3D9** ppD3D, IDirect3DDevice9** ppDevice,
                                 D3DPRESENT_PARAMETERS* pParams = nullptr) {
  *ppD3D = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(*ppD3D, nullptr);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(width, height);
  if (pParams) *pParams = pp;
  ASSERT_EQ((*ppD3D)->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, ppDevice),
            D3D_OK);
}

// Releases the device, then its Direct3D object (either may be null), and nulls both; the test
// fails when a resource still holds the device, or anything the Direct3D object.
inline void ReleaseHeadlessDevice(IDirect3D9** ppD3D, IDirect3DDevice9** ppDevice) {
  if (*ppDevice) {
    EXPECT_EQ((*ppDevice)->Release(), 0u) << "a resource of the device is still alive";
  }
  if (*ppD3D) {
    EXPECT_EQ((*ppD3D)->Release(), 0u) << "the Direct3D object is still held";
  }
  *ppDevice = nullptr;
  *ppD3D = nullptr;
}

}  // namespace hmtest
