// Build-time sound generator: synthesises one of the renderer's sounds and writes it as Ogg Vorbis.
//
//   soundgen <bells|river|birds|call1..call6|music> --out <file.ogg>
//
// Seeded arithmetic only and a fixed stream serial, so every build writes the same bytes.
#include <stdexcept>
#include <string>

#include "AssetFile.h"
#include "Sounds.h"

namespace {

int Main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--out")
    throw std::runtime_error("usage: soundgen <bells|river|birds|call1..call6|music> --out <file.ogg>");
  const std::string name = argv[1];
  const bool call = name.size() == 5 && name.compare(0, 4, "call") == 0 && name[4] >= '1' && name[4] <= '6';
  soundgen::Track track = name == "bells"   ? soundgen::ChurchBells()
                          : name == "river" ? soundgen::SmallRiver()
                          : name == "birds" ? soundgen::Birds()
                          : call            ? soundgen::BirdCall(name[4] - '0')
                          : name == "music" ? soundgen::Music()
                                            : throw std::runtime_error("unknown sound '" + name + "'");
  assetkit::WriteFileAtomically(argv[3], assetkit::EncodeOggVorbis(track.ToSound(), 0.4f));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return assetkit::RunTool("soundgen", Main, argc, argv); }
