// The renderer's sounds, synthesised.
#pragma once

#include "Synth.h"

namespace soundgen {

Track ChurchBells();  // mono, 9 s, one-shot
Track SmallRiver();   // mono, 8 s loop
Track Birds();        // stereo, 16 s loop
Track Music();        // stereo, 64 s loop

}  // namespace soundgen
