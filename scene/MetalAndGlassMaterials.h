// Metal and glass: a few materials of the main pack take the scene's environment and specular
// cubes and the metal or glass meta-effect with their tuning; the objects wearing lamp glass are
// taken out of the scene pass and drawn on their own at the end of the frame.
#pragma once

#include <vector>

#include "D3D9/D3D9.h"

class GeomObject;
class Material;
class Scene;
class TuningControl;

// The material's environment map (entry 4) and specular map (entry 10) hold the cubes (one
// reference each, the one held before released) and are marked in use and complete.
void SetEnvironmentCubes(Material* pMaterial, IDirect3DCubeTexture9* pEnvironment, IDirect3DCubeTexture9* pSpecular);

// Appends the glass objects to the forced-object list and hides them between frames.
void InitEnvSpecObjects(Scene* pScene, TuningControl* pTuning, IDirect3DCubeTexture9* pEnvironment,
                        IDirect3DCubeTexture9* pSpecular, bool depthShadows, std::vector<GeomObject*>* pForcedObjects);

// Each listed object visible for its own draw only, mesh by mesh, its children not drawn.
void RenderForcedObjects(IDirect3DDevice9* pDevice, const std::vector<GeomObject*>& objects);
