// Our D3DX 9 subset: math, textures and image files, mesh helpers, error names.
#pragma once

#include "D3D9/D3D9.h"
#include "D3DX9/D3DX9Core.h"
#include "D3DX9/D3DX9Math.h"
#include "D3DX9/D3DX9Mesh.h"
#include "D3DX9/D3DX9Shader.h"
#include "D3DX9/D3DX9Effect.h"
#include "D3DX9/D3DX9Tex.h"
#include "D3DX9/DxErr.h"
