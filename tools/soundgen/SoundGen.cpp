// Build-time sound generator: synthesises one of the renderer's sounds and writes it as Ogg Vorbis.
//
//   soundgen <bells|river|birds|call1..call24|music> --out <file.ogg> [--short]
//
// --short makes the long sounds short (the music's first ten bars, 20 s of the birds' bed), for
// quick checks of the generator.
//
// Seeded arithmetic only and a fixed stream serial, so every build writes the same bytes.
#include <stdexcept>
#include <string>

#include "AssetFile.h"
#include "Sounds.h"

namespace {

int Main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "";
  const bool quick = argc == 5 && std::string(argv[4]) == "--short";
  if ((argc != 4 && !quick) || std::string(argv[2]) != "--out")
    throw std::runtime_error("usage: soundgen <bells|river|birds|call1..call24|music> --out <file.ogg> [--short]");
  const std::string number = name.compare(0, 4, "call") == 0 ? name.substr(4) : "";
  const int callNumber = !number.empty() && number.size() <= 2 && number[0] != '0' &&
                                 number.find_first_not_of("0123456789") == std::string::npos
                             ? std::stoi(number)
                             : 0;
  const bool call = callNumber >= 1 && callNumber <= soundgen::kBirdCalls;
  soundgen::Track track = name == "bells"   ? soundgen::ChurchBells()
                          : name == "river" ? soundgen::SmallRiver()
                          : name == "birds" ? soundgen::Birds(quick ? 20 : 180)
                          : call            ? soundgen::BirdCall(callNumber)
                          : name == "music" ? soundgen::Music(quick ? 10 : 96)
                                            : throw std::runtime_error("unknown sound '" + name + "'");
  // The bed is long; below this quality its rustle turns to a swirling hiss.
  const float quality = name == "birds" ? 0.3f : 0.4f;
  assetkit::WriteFileAtomically(argv[3], assetkit::EncodeOggVorbis(track.ToSound(), quality));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return assetkit::RunTool("soundgen", Main, argc, argv); }
