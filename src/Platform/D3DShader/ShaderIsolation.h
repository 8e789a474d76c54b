// The HLSL front end behind the translator ends the process on some malformed programs (null
// dereferences inside it). Compiles therefore run in a helper process, forked from this one on
// the first compile (and again after a helper died), which takes requests through a socket
// pair: a compiler that crashes or hangs costs that compile, never the renderer.
// Linux: fork (the helper keeps only its standard streams and its socket), socketpair and
// waitpid; a compile longer than kCompileTimeoutMs is killed.
#pragma once

#include <string>
#include <vector>

#include "D3DShader/ShaderProgram.h"

namespace d3dshader {

const int kCompileTimeoutMs = 30000;

// What the helper runs for a request: the request's strings in, a compile result out.
using IsolatedCompile = CompileResult (*)(const std::vector<std::string>& request);

// Runs compile(request) in the helper and returns its result; when the helper dies or stalls, a
// compile error naming fileName. Without a helper (fork or socketpair failing) it runs here.
// Callers serialise their calls (one request at a time).
CompileResult CompileInChild(IsolatedCompile compile, const std::vector<std::string>& request,
                             const std::string& fileName);

// The running helper's process id, -1 when there is none (for tests).
int HelperProcessId();

}  // namespace d3dshader
