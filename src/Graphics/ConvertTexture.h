// CPU-side texture tools: format conversion through a float colour, and alpha from colour.
#pragma once

#include "D3D9/D3D9.h"

struct TPixelColor {
  float r, g, b, a;
};

// x counts pixels from the row start. Unknown formats read as (0, 0, 0, 0) and are not written.
TPixelColor ReadPixel(const BYTE* pRow, D3DFORMAT format, UINT x);
void WritePixel(BYTE* pRow, D3DFORMAT format, UINT x, const TPixelColor& color);
// Bytes a pixel takes in the formats above; 0 for others.
UINT GetPixelSize(D3DFORMAT format);

// True when both have the same number of levels and every level was converted at equal size.
bool ConvertTexture(IDirect3DTexture9* pDestination, IDirect3DTexture9* pSource);
void SetAlphaFromColor(IDirect3DTexture9* pTexture);
