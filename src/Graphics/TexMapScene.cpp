// What the texture maps take from the scene graph: the scene's device, images and texture
// cache, and the camera applied last.
#include "Graphics/TexMap.h"

bool CurrentCameraView(D3DXMATRIX*) { return false; }
