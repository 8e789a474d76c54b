// Shared plumbing of the asset tools: diagnostics that name the input file and line, and output
// files that appear whole or not at all.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace assetkit {

// A malformed input: what() reads "<file>:<line>: <message>" (line 0 leaves the line out).
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, int line, const std::string& message);
};

// Writes the bytes beside the target and renames them over it, so a failed or interrupted tool
// never leaves a half-made asset under the real name. Throws std::runtime_error on failure.
void WriteFileAtomically(const std::string& path, const void* data, size_t size);
inline void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFileAtomically(path, bytes.data(), bytes.size());
}

// The whole file; throws std::runtime_error naming the path when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

// Runs body, turning any exception into "<tool>: <message>" on stderr and exit status 1.
int RunTool(const char* tool, int (*body)(int, char**), int argc, char** argv);

}  // namespace assetkit
