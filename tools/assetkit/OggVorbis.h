// Ogg Vorbis encoding of synthesised sound (libvorbisenc), reproducible byte for byte.
#pragma once

#include <cstdint>
#include <vector>

namespace assetkit {

struct Sound {
  int rate = 44100;
  int channels = 1;
  std::vector<float> samples;  // interleaved, -1..1
  int Frames() const { return static_cast<int>(samples.size()) / channels; }
};

// quality is libvorbisenc's VBR quality, -0.1..1. The stream serial number is fixed, so equal
// input gives equal files.
std::vector<uint8_t> EncodeOggVorbis(const Sound& sound, float quality);

}  // namespace assetkit
