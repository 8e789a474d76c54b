// Application helpers of the frame: a stoppable clock, screen-space quads, the display gamma ramp,
// textures from the main storage and the projection of world points to the screen.
//
// Timer lives in the Utils library; everything else draws through the render services and lives in
// the UtilsD3D library (DXUtilD3D.cpp), which programs using it link as well.
#pragma once

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Math.h"
#include "D3DX9/D3DX9Tex.h"

namespace DXUtil {

enum TimerCommand { TIMER_START = 1, TIMER_STOP = 2, TIMER_GETAPPTIME = 5 };

// An application clock that can be stopped: start (1) and stop (2) return 0, application time (5)
// the seconds counted while running; any other command -1 and no change.
float Timer(int command);

// Draws the texture over the pixel rectangle (edges at the pixel centres minus 0.5) as two
// pre-transformed triangles. alpha scales the texture's alpha. D3DBLEND_DESTCOLOR with
// D3DBLEND_SRCCOLOR is a multiplying blend: the colour fades to mid-grey as alpha falls, which
// leaves the target as it was. Render, stage and sampler states are restored afterwards; texture
// 0, the vertex layout and the shaders stay as the quad left them.
void DrawTexturedQuad(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom,
                      IDirect3DBaseTexture9* pTexture, BYTE alpha, D3DBLEND srcBlend, D3DBLEND destBlend,
                      bool alphaBlend, D3DCOLOR vertexColor);
// DrawTexturedQuad with ordinary alpha blending and white vertices.
void DrawTexturedQuadAlpha(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom,
                           IDirect3DBaseTexture9* pTexture, BYTE alpha, bool alphaBlend);
// Draws the texture over (0, 0)-(width, height) blended by its alpha, through two pooled ranges
// made on first use. Leaves its states set (the callers own the frame's state block).
void DrwaRect(IDirect3DDevice9* pDevice, float width, float height, IDirect3DBaseTexture9* pTexture);

// A gamma curve: the new 16-bit entry for a saved entry and a factor (clamped to 0-65535).
typedef DWORD (*GammaCurve)(DWORD entry, float factor);
// entry x factor, truncated.
DWORD LinearGammaCurve(DWORD entry, float factor);
// 65535 x (entry / 65535) ^ (1 / factor), truncated; a factor <= 0 keeps the entry.
DWORD PowerGammaCurve(DWORD entry, float factor);
// Sets swap chain 0's ramp through the curve from the ramp the device had at the first call
// (saved then, all 16 bits of every entry). Entries 0 and 1 keep their saved values.
void SetGammaRamp(IDirect3DDevice9* pDevice, GammaCurve curve, float factor);
// Gives swap chain 0 back the saved ramp exactly; false (and no call) when nothing was saved.
bool RestoreGammaRamp(IDirect3DDevice9* pDevice);

// A managed texture loaded with D3DX from the main-storage file of that name on the cache's
// device, counted as loaded texture memory; null when the file is missing or cannot be read or
// decoded.
IDirect3DTexture9* CreateTextureFromStorage(const char* fileName, UINT width, UINT height, UINT mipLevels,
                                            D3DFORMAT format, D3DXIMAGE_INFO* pSrcInfo);
// The same for a cube-map file.
IDirect3DCubeTexture9* CreateCubeTextureFromStorage(const char* fileName);

// The point through the cache's view and projection into the device's viewport: x and y in pixels
// from the viewport's corner (its origin not added), z the clip-space z (not divided by w).
// Points behind the camera (w < 0) are divided by their negative w, so they come out mirrored
// through the screen centre with z < 0. A w closer to 0 than 1e-6 counts as +-1e-6 (0 as behind),
// and x and y are clamped to +-1e6 pixels, so the result is always finite.
D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3& point);

}  // namespace DXUtil
