// Build-time scene-pack writer: reads a scene description (tools/scenegen/PackBuilder.h gives
// the language) and writes the pack as one serialized ScenePack::Scene.
//
//   scenegen <description> --images <folder> --out <pack.SSS> [--no-trim] [--no-simplify]
//
// --no-trim leaves the cut-out cards whole, --no-simplify every heightfield's cells (the
// benchmark's comparisons).
//
// A malformed description fails with "<file>:<line>: <what>" and writes nothing.
//
// Why a text description and not C++ builder code or JSON: a scene reads and diffs as a list of
// lines; every statement keeps its line, so an error names the exact place (a JSON reader loses
// lines once parsed); and editing a scene rebuilds only its pack, not a tool.
#include <stdexcept>
#include <string>

#include "AssetFile.h"
#include "Description.h"
#include "PackBuilder.h"

namespace {

int Main(int argc, char** argv) {
  std::string description, images = ".", out;
  bool trim = true, merge = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--images" || arg == "--out") && i + 1 < argc) {
      (arg == "--images" ? images : out) = argv[++i];
    } else if (arg == "--no-trim") {
      trim = false;
    } else if (arg == "--no-simplify") {
      merge = false;
    } else if (description.empty() && arg[0] != '-') {
      description = arg;
    } else {
      throw std::runtime_error("usage: scenegen <description> --images <folder> --out <pack> [--no-trim] [--no-simplify]");
    }
  }
  if (description.empty() || out.empty())
    throw std::runtime_error("usage: scenegen <description> --images <folder> --out <pack> [--no-trim] [--no-simplify]");
  const std::vector<scenegen::Statement> statements = scenegen::ParseDescription(description);
  scenegen::PackBuilder builder(images);
  builder.SetTrimming(trim);
  builder.SetGroundMerging(merge);
  const size_t slash = description.find_last_of('/');
  builder.Build(statements, slash == std::string::npos ? description : description.substr(slash + 1));
  std::string bytes;
  if (!builder.Scene().SerializeToString(&bytes)) throw std::runtime_error("cannot serialize the pack");
  assetkit::WriteFileAtomically(out, bytes.data(), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return assetkit::RunTool("scenegen", Main, argc, argv); }
