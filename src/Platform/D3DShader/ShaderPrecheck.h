// Shapes of shader text that the compilers behind the translator do not survive (the assembler
// never returns or grows memory without bound, the HLSL front end ends the process): each is
// refused with a compile error before the text reaches them.
#pragma once

#include <string>
#include <vector>

#include "D3DShader/HlslScan.h"
#include "D3DShader/ShaderProgram.h"

namespace d3dshader {

// Shader assembly: a quote anywhere (comments included) other than the two of an #include
// line's name (an unclosed one runs the assembler's lexer forever), and a macro of the source or of
// `macros` whose expansion reaches its own name (the assembler expands it again and again) or
// grows past 65536 words, and a division in an #if or #elif condition (the assembler's evaluator
// divides by zero and ends the process), and a shader version with more than one digit in a
// number (the assembler reads past its buffers).
// False with "file(line,1): error X5000: text" in messages.
bool PrecheckAssembly(const std::string& source, const std::vector<Macro>& macros, const std::string& fileName,
                      std::string* messages);

// Preprocessed HLSL as scanned: a parameter of the entry point without a name or with an
// unclosed array size, a one-component vector (float1 ...) in a program that calls mul, and a
// global declared twice with two types. False with "file(line,col): error X3000: text".
bool PrecheckHlsl(const ScanResult& scan, const std::string& entry, const std::string& fileName,
                  std::string* messages);

}  // namespace d3dshader
