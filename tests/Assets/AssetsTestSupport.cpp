/*
 * Gives the asset tests their paths, runs the tools through the shell and sifts their messages.
 * RunTool finds its program through ToolPath and sends stderr to a file in a temporary directory,
 * which it reads back after the command ends. FaultLines works on such text or any other, and
 * SavePicture depends only on its arguments and the environment.
 */
#include "AssetsTestSupport.h"

#include <cstdlib>

#include "AssetFile.h"
#include "Image.h"

#include <sys/wait.h>

namespace assetstest {

std::string ToolPath(const std::string& tool) { return std::string(HM_TOOLS_BIN) + "/" + tool; }
std::string SoundPath(const std::string& file) { return std::string(HM_SOUNDS_DIR) + "/" + file; }
std::string TestScenePath(const std::string& file) {
  return std::string(HM_TEST_SCENE_DIR) + "/" + file;
}
std::string SourcePath(const std::string& relative) {
  return std::string(HM_SOURCE_DIR) + "/" + relative;
}

int RunTool(const std::string& tool, const std::vector<std::string>& args, std::string* errorText) {
  // Single quotes keep spaces and dollar signs literal for the shell.
  std::string command = "'" + ToolPath(tool) + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  const std::string errors = hmtest::MakeTempDir("stderr") + "/stderr.txt";
  command += " 2>'" + errors + "'";
  const int status = std::system(command.c_str());
  if (errorText) *errorText = hmtest::ReadFile(errors);
  // Here -1 means that no child ran, so it is no wait status and must be tested before the macros.
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void SavePicture(const std::vector<uint32_t>& pixels, unsigned width, unsigned height, const std::string& name) {
  const char* dir = std::getenv("HM_PICTURES_DIR");
  if (!dir) return;
  assetkit::Image img(width, height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const uint32_t c = pixels[y * width + x];
      // The top byte is ignored and alpha is set to 1: 0x00FF8000 becomes about (1, 0.502, 0, 1).
      img.At(x, y) = {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1};
    }
  }
  assetkit::WriteFileAtomically(std::string(dir) + "/" + name + ".png", assetkit::EncodePng(img));
}

std::vector<std::string> FaultLines(const std::string& text) {
  std::vector<std::string> faults;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    for (const char* word : {"ERROR", "Error", "error", "FAILED", "Failed", "WARNING", "Warning", "warning",
                             "can't", "cannot", "unknown"}) {
      if (line.find(word) != std::string::npos) {
        faults.push_back(line);
        // A line holding several of the words is listed once.
        break;
      }
    }
    at = end + 1;
  }
  return faults;
}

}  // namespace assetstest
