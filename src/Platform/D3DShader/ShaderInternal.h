// Helpers shared by the translator's files.
#pragma once

#include <string>

#include "D3DShader/ShaderProgram.h"

namespace d3dshader {

// glslang's info log as "file(line,col): error X3000: text" lines.
std::string FormatGlslangLog(const std::string& log, const std::string& fileName);

// Translations each cache keeps at most; past it the cache starts again (the renderer's own
// shaders are far fewer).
const size_t kMaxCachedTranslations = 4096;

// Counts translations that missed the caches (for cache checks and the benchmark).
void NoteTranslation();

// Real Direct3D 9 bytecode through MojoShader (uncached).
ProgramPtr TranslateBytecode(const uint32_t* tokens, size_t count, Stage stage, std::string* message);

}  // namespace d3dshader
