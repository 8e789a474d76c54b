// Direct3D base types D3DX needs, until the device family's header lands.
#pragma once

#include "Windows/WinTypes.h"

typedef DWORD D3DCOLOR;

typedef struct _D3DVECTOR {
  float x, y, z;
} D3DVECTOR;

typedef struct _D3DCOLORVALUE {
  float r, g, b, a;
} D3DCOLORVALUE;

typedef struct _D3DMATRIX {
  union {
    struct {
      float _11, _12, _13, _14;
      float _21, _22, _23, _24;
      float _31, _32, _33, _34;
      float _41, _42, _43, _44;
    };
    float m[4][4];
  };
} D3DMATRIX;

typedef struct _D3DVIEWPORT9 {
  DWORD X, Y, Width, Height;
  float MinZ, MaxZ;
} D3DVIEWPORT9;

#define D3D_OK S_OK
#define D3DERR_INVALIDCALL MAKE_HRESULT(1, 0x876, 2156)
