// Test seams of the Direct3D 9 stand-in: things the real runtime cannot do on demand.
#pragma once

#include "D3D9/D3D9.h"

namespace Platform {
namespace D3D9Test {

// Makes the device lost now, as if another program had taken the display: TestCooperativeLevel
// answers D3DERR_DEVICELOST once, D3DERR_DEVICENOTRESET from then on until Reset succeeds.
// Present answers D3DERR_DEVICELOST while lost.
void LoseDevice(IDirect3DDevice9* device);

// Capability overrides applied by GetDeviceCaps (IDirect3D9 and device) and by the device's own
// checks. Set before creating the device; ResetCaps restores the defaults.
struct CapsOverride {
  bool pow2Textures = false;          // D3DPTEXTURECAPS_POW2 (non-power-of-two sizes then fail)
  bool streamOffset = true;           // D3DDEVCAPS2_STREAMOFFSET (non-zero offsets then fail)
  DWORD simultaneousTextures = 8;     // MaxSimultaneousTextures / MaxTextureBlendStages, 1-8
  HRESULT validateResult = D3D_OK;    // what ValidateDevice answers
  DWORD validatePasses = 1;           // the pass count it reports on success
  DWORD pixelShaderVersion = 0xFFFF0300;   // D3DPS_VERSION(3,0)
  DWORD vertexShaderVersion = 0xFFFE0300;  // D3DVS_VERSION(3,0)
  bool hardwareTnL = true;            // D3DDEVCAPS_HWTRANSFORMANDLIGHT
  UINT maxSamples = 0;                // when not 0, multisampling offers at most this many samples
};
void SetCaps(const CapsOverride& caps);
CapsOverride GetCaps();
void ResetCaps();

// Windowed, discard, X8R8G8B8 with a D24S8 depth buffer: the parameters of the headless test
// and benchmark devices.
inline D3DPRESENT_PARAMETERS HeadlessParams(UINT width, UINT height) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  return pp;
}

// Number of fixed-function programs generated so far (cache misses), for cache tests.
UINT GeneratedProgramCount(IDirect3DDevice9* device);

// Waits until the rasteriser has carried out every command given so far (glFinish in the
// device's context): a benchmark's fence between the passes it times. Nothing in the runtime
// does this; it changes no state.
void FinishWork(IDirect3DDevice9* device);

}  // namespace D3D9Test
}  // namespace Platform
