#include "Scene/Scene.h"

#include "Scene/Scene.pb.h"

float g_fDebugVectorsLength = 0.01f;

// Interim until the scene is built: nothing constructs a Scene yet.
Scene::~Scene() = default;
std::string Scene::GetActiveCameraName() const { return std::string(); }
void Scene::OnEffectUpdate(const std::weak_ptr<Effect>&) {}
