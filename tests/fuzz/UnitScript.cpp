// A unit script through the units layer, as the renderer runs it: the controller's start-up
// (the shipped "UnitUtil.lua", then the input as "Units.lua"), the walk net, the units' steps,
// the per-frame and camera hooks, and the state's close; all under the state's instruction
// budget and memory cap, so an input that hangs or grows is a finding of the harness's time
// and memory limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Effects/MemoryStorage.h"
#include "Scene/GeomObject.h"
#include "Scene/PackBuilder.h"
#include "Scene/Scene.h"
#include "Scripting/CUnitLayer.h"
#include "Scripting/UnitController.h"
#include "Scripting/lua_Proxy.h"
#include "Utils/CLogFile.h"
#include "Utils/TuningControl.h"

namespace {

// Nets up to 4096 cells a side are valid but cost seconds each: the harness keeps to 64 a side
// (the checks are the same).
class SmallNetLayer : public CUnitLayer {
 public:
  bool GenerateSurface(GeomObject* pSurface, int width, int height) override {
    return CUnitLayer::GenerateSurface(pSurface, std::min(width, 64), std::min(height, 64));
  }
};

std::string ShippedUnitUtil() {
  std::ifstream in(HM_UNIT_UTIL, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names the shipped scripts and the seeds use: a ground, a walker's dummy and mesh with a
// child, a box with two meshes and a lamp.
void BuildScene(Scene* pScene) {
  using namespace hmtest;
  ScenePack::Scene pack;
  ScenePack::GeomObject* ground = pack.add_geomobject();
  SetProperties(ground->mutable_object(), "Walk_surface_01", "", Translation(0, 0, 0));
  ScenePack::MeshFrame* f = ground->add_meshframe();
  f->set_time(0);
  SetQuadMesh(f->add_mesh(), "", -20, -20, 20, 20);
  AddQuadObject(&pack, "Man_Body", "", "");
  AddQuadObject(&pack, "Man_Bip01", "", "");
  ScenePack::GeomObject* box = AddQuadObject(&pack, "Box01", "", "", Translation(5, 0, 0));
  SetQuadMesh(box->mutable_meshframe(0)->add_mesh(), "", 0, 0, 1, 1);
  auto add = [pScene](Object* p, Object* parent) {
    if (parent) parent->AddChild(p);
    pScene->AddObject(p);
    return p;
  };
  add(new GeomObject(pack.geomobject(0), pScene), nullptr);
  Object* dummy = add(new Object("Man_Dummy01"), nullptr);
  Object* body = add(new GeomObject(pack.geomobject(1), pScene), dummy);
  add(new GeomObject(pack.geomobject(2), pScene), body);
  add(new GeomObject(pack.geomobject(3), pScene), nullptr);
  add(new Object("Lamp01"), nullptr)->SetLocalMatrix(Translation(0, 3, 4));
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (Object* c : pScene->m_pRoot->m_Children) c->Update(identity);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_Log.SetMaxLines(0);  // scripts log every frame; the log is not what is looked at here
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string s_UnitUtil = ShippedUnitUtil();
  effecttest::MemoryStorage storage;
  storage.Set("UnitUtil.lua", s_UnitUtil);
  storage.Set("Units.lua", std::string(reinterpret_cast<const char*>(data), size));
  Scene scene(nullptr);
  BuildScene(&scene);
  TuningControl tuning;
  SmallNetLayer layer;
  {
    UnitController controller;
    controller.SetScriptStorage(&storage);
    controller.m_pUnitLayer = &layer;
    controller.Init(&scene, &tuning, "Units.lua", "UnitSurface.bin");
    if (controller.m_pLuaState) {
      for (int frame = 0; frame < 3; ++frame) {
        CUnitLayer::UpdateUnits(controller);
        if (controller.m_bInitialized) controller.GetProxy()->OnRender(controller.m_pLuaState);
      }
      controller.GetProxy()->OnCameraChanged(controller.m_pLuaState);
    }
  }
  return 0;
}
