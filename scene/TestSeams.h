// The seams through which tests and benchmarks reach into the scene: what they change that the
// programs never do. Built into the library TestSeams, which the programs do not link (the
// DirectSound stand-in's are in DSound/DSoundTestSeams.h, library Platform_DSoundTestSeams).
#pragma once

class LensFlaresSystem;
class Mesh;

namespace TestSeams {

// Trades vertices, triangles and their buffers between two meshes (materials and state stay):
// another pack's geometry drawn in the product's place.
void SwapMeshGeometry(Mesh& a, Mesh& b);

// The flares forget the answer they hold, so that their next query's answer is waited for in its
// frame, as the very first one is (called before each frame: every frame waits for its own).
void WaitForTheNextFlareAnswer(LensFlaresSystem& flares);

}  // namespace TestSeams
