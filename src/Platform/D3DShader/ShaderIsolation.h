// The HLSL front end behind the translator ends the process on some malformed programs (null
// dereferences inside it). A compile therefore runs in a child process (fork), which hands its
// result back through a pipe: a compiler that crashes or hangs costs that compile, never the
// renderer. Linux: fork, pipe and waitpid; a compile longer than kCompileTimeoutMs is killed.
#pragma once

#include <functional>
#include <string>

#include "D3DShader/ShaderProgram.h"

namespace d3dshader {

const int kCompileTimeoutMs = 30000;

// Runs `compile` in a child and returns its result; when the child dies or stalls, a compile
// error naming the file. Without a child (fork or pipe failing) it runs in this process.
CompileResult CompileInChild(const std::function<CompileResult()>& compile, const std::string& fileName);

}  // namespace d3dshader
