// Bytecode and translated-text adjustments that bring MojoShader's reading of Direct3D 9 pixel
// shaders to the device's: instructions its GLSL profile lacks, and inputs it reads otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d3dshader {

// Model 1 pixel shaders: `texcoord tN` (1.0-1.3) becomes `mov_sat tN, tN` and `texcrd rD, tN`
// (1.4) becomes `mov rD, tN`, which read the same interpolated coordinates; the second
// instruction of a co-issued pair that reads what the first writes goes first, since both
// halves read their sources before either writes. Other programs and malformed streams are
// returned unchanged.
std::vector<uint32_t> RewriteForTranslation(const uint32_t* tokens, size_t count);

// The GLSL of a pixel shader of that version token: vPos is the pixel's integer position with
// rows from the top; model 2 and later texkill tests all four components; model 1.4 texture
// coordinate registers read directly are declared.
std::string AdjustPixelText(std::string text, uint32_t version);

}  // namespace d3dshader
