// The scene's water set-up: the pond object "Water01" handed to the shallow water, its cube-map
// object prepared, and the objects under the water and mirrored in it registered from the two
// object-list files, the naming rules and the birds.
#pragma once

#include <functional>
#include <string>

#include "D3D9/D3D9.h"

class GeomObject;
class Scene;
class ShallowWater;
class TuningControl;

// Reads an object-list file of the main storage over the scene and hands every listed object to
// the filter (the scene's object lists).
typedef std::function<void(const std::string& fileName, const std::function<bool(GeomObject*)>& filter)>
    TObjectListLoader;

struct TWaterSetup {
  Scene* m_pScene = nullptr;
  TuningControl* m_pTuning = nullptr;
  IDirect3DCubeTexture9* m_pEnvironmentTexture = nullptr;
  TObjectListLoader m_LoadObjectList;
};

// Returns the water cube-map object ("Water_cubemap"), or null. The water stays off (mode 0)
// when the pack has no usable water object.
GeomObject* SetupWater(const TWaterSetup& setup, ShallowWater* pWater);
