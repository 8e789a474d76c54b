// Where the asset tests find the tools and what the build made with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/TestSupport.h"

namespace assetstest {

std::string ToolPath(const std::string& tool);         // build/tools-bin/<tool>
std::string SoundPath(const std::string& file);        // build/tools/sounds/<file>
std::string TestScenePath(const std::string& file);    // the test scene's generated files
std::string SourcePath(const std::string& relative);   // a file of the repository

// Runs a tool to its end; its exit status (128 + signal when killed). stderr goes to errorText.
int RunTool(const std::string& tool, const std::vector<std::string>& args,
            std::string* errorText = nullptr);

// With HM_PICTURES_DIR set, writes a read-back picture (X8R8G8B8 pixels, row by row) there as
// <name>.png; otherwise nothing.
void SavePicture(const std::vector<uint32_t>& pixels, unsigned width, unsigned height, const std::string& name);

// The lines of a log excerpt that report a fault (errors, failures, warnings).
std::vector<std::string> FaultLines(const std::string& text);

}  // namespace assetstest
