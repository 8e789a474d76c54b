// Build-time texture generator: paints one procedural picture and writes it as a DDS file (or a
// PNG file when the output name ends in ".png").
//
//   texgen <painter> --size <n | WxH> [--format dxt1|dxt3|dxt5|argb|xrgb] [--no-mips]
//          [--seed <n>] --out <file> [--png <preview.png>]
//
// Cube painters give the six faces of a cube map. Pure arithmetic from the seed, so equal
// arguments give equal files on every build.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "AssetFile.h"
#include "Dds.h"
#include "Painters.h"

namespace {

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

int Number(const std::string& text, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v <= 0 || v > 8192)
    throw std::runtime_error(std::string("bad ") + what + " '" + text + "'");
  return static_cast<int>(v);
}

// The faces side by side, for looking at a cube map.
assetkit::Image Strip(const std::vector<assetkit::Image>& faces) {
  const int w = faces[0].Width(), h = faces[0].Height();
  assetkit::Image strip(w * static_cast<int>(faces.size()), h);
  for (size_t f = 0; f < faces.size(); ++f) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) strip.At(static_cast<int>(f) * w + x, y) = faces[f].At(x, y);
    }
  }
  return strip;
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    throw std::runtime_error("usage: texgen <painter> --size <n|WxH> [--format f] [--no-mips] "
                             "[--seed n] --out <file> [--png <preview>]; painters: " +
                             texgen::Names());
  }
  const std::string name = argv[1];
  const texgen::Painter painter = texgen::FindPainter(name);
  if (!painter) throw std::runtime_error("unknown painter '" + name + "'; painters: " + texgen::Names());
  texgen::Request request;
  assetkit::DdsFormat format = assetkit::DdsFormat::kDxt1;
  bool mips = true;
  std::string out, png;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--size") {
      const std::string v = value();
      const size_t x = v.find('x');
      request.width = Number(v.substr(0, x), "size");
      request.height = x == std::string::npos ? request.width : Number(v.substr(x + 1), "size");
    } else if (arg == "--format") {
      format = assetkit::ParseDdsFormat(value());
    } else if (arg == "--no-mips") {
      mips = false;
    } else if (arg == "--seed") {
      request.seed = static_cast<uint32_t>(Number(value(), "seed"));
    } else if (arg == "--out") {
      out = value();
    } else if (arg == "--png") {
      png = value();
    } else {
      throw std::runtime_error("unknown argument '" + arg + "'");
    }
  }
  if (out.empty()) throw std::runtime_error("no --out file");
  const std::vector<assetkit::Image> faces = painter(request);
  if (!png.empty()) assetkit::WriteFileAtomically(png, assetkit::EncodePng(Strip(faces)));
  if (EndsWith(out, ".png")) {
    if (faces.size() != 1) throw std::runtime_error(name + " makes a cube map, which PNG cannot hold");
    assetkit::WriteFileAtomically(out, assetkit::EncodePng(faces[0]));
  } else {
    assetkit::WriteFileAtomically(out, assetkit::EncodeDds(faces, format, mips));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return assetkit::RunTool("texgen", Main, argc, argv); }
