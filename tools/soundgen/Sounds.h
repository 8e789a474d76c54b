// The renderer's sounds, synthesised.
#pragma once

#include "Synth.h"

namespace soundgen {

Track ChurchBells();  // mono, 9 s, one-shot
Track SmallRiver();   // mono, 72 s loop
Track Birds(double seconds = 180);  // stereo, 180 s loop
const int kBirdCalls = 24;  // six birds, four renditions each
Track BirdCall(int number);  // mono, 2.5 s, one-shot; number 1 to kBirdCalls
Track Music(int bars = 96);  // stereo, 96 bars (256 s) loop; fewer for a short piece

}  // namespace soundgen
