/*
 * Reports failures as exceptions and turns them into an exit status at one point: a tool's main
 * hands its work to RunTool, which prints whatever standard exception the readers, writers or
 * InputError raise.
 */
#include "AssetFile.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace assetkit {

namespace {

std::string Where(const std::string& file, int line) {
  return line > 0 ? file + ":" + std::to_string(line) : file;
}

}  // namespace

InputError::InputError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(Where(file, line) + ": " + message) {}

void WriteFileAtomically(const std::string& path, const void* data, size_t size) {
  // The process id keeps two tools writing the same target apart, and staying in the target's
  // directory keeps the rename within one file system.
  const std::string part = path + ".part" + std::to_string(getpid());
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + part);
  const bool written = std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that it runs even after a short write; buffered bytes may only fail to
  // reach the disk here.
  if (std::fclose(f) != 0 || !written) {
    std::remove(part.c_str());
    throw std::runtime_error("cannot write " + part);
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    throw std::runtime_error("cannot rename " + part + " to " + path);
  }
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunTool(const char* tool, int (*body)(int, char**), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: error: %s\n", tool, e.what());
    return 1;
  }
}

}  // namespace assetkit
