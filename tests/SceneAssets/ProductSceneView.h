// The product scene's packs as the product scene loads them, for the pictures and the bench: the
// main, units, rabbit and butterfly packs into one scene (navigation boxes hidden, as the units'
// set-up hides them), the sky into its own, both drawn from one camera. No test framework here.
#pragma once

#include <map>
#include <regex>
#include <string>

#include "Scene/Camera.h"
#include "Scene/GeomObject.h"
#include "Scene/Scene.h"

namespace sceneassets {

struct ProductSceneView {
  explicit ProductSceneView(IDirect3DDevice9* device) : scene(device), sky(device) {
    for (const char* pack : {"Hollowmere.SSS", "Units.SSS", "Rabbit.SSS", "Butterflies.SSS"}) {
      scene.ParsePack(pack);
      scene.Load(pack, nullptr);
    }
    sky.ParsePack("Skybox.sss");
    sky.Load("Skybox.sss", nullptr);
    for (Object* box : scene.FindObjects("Box_navzone.*"))
      if (box->GetType() == 0) static_cast<GeomObject*>(box)->SetVisible(false, true);
  }

  // The lowest-named camera of each group, by the product scene's camera naming rule.
  std::map<int, Camera*> FirstCameraOfEachGroup() {
    const std::regex rule("Camera(\\d+)(_[sr])?_(\\d+)(c(\\d+))?.*");
    std::map<int, Camera*> first;
    for (Object* o : scene.FindObjects("Camera.*")) {
      std::smatch m;
      const std::string name = o->GetName();
      if (o->GetType() != 2 || !std::regex_match(name, m, rule)) continue;
      const int group = std::stoi(m[1].str());
      if (!first.count(group) || name < first[group]->GetName()) first[group] = static_cast<Camera*>(o);
    }
    return first;
  }

  // Points both scenes at the camera, with the picture's aspect ratio.
  void Look(Camera* camera, float aspect) {
    camera->m_fAspect = aspect;
    camera->UpdateProjection();
    scene.m_pActiveCamera = camera;
    sky.m_pActiveCamera = camera;
  }

  // The sky, then the scene (between BeginScene and EndScene).
  void Draw() {
    scene.m_pRoot->UpdateHierarchy();
    sky.Render();
    scene.Render();
  }

  Scene scene, sky;
};

}  // namespace sceneassets
