/*
 * Hands scripts wrappers for a scene's objects, lists object names that match a pattern, and
 * clones object hierarchies. Wrap, behind both lookups, reuses a live wrapper from m_Wrappers or
 * makes one, holds its instance in the registry and publishes it as a global under the object's
 * name. DeleteLuaObjects ends the wrappers' engine side while scripts may still hold the
 * instances, which is why the code checks an instance's object for null before using it.
 * CloneUnitObject picks the root of a hierarchy and leaves the copying, naming and insertion to
 * CloneHierarchy.
 */
#include "Scripting/lua_Scene.h"

#include <deque>
#include <map>

#include "Scene/GeomObject.h"
#include "Scene/Scene.h"
#include "Scripting/lua_Object.h"
#include "Effects/CLuaLimits.h"
#include "Utils/CLogFile.h"
#include "Utils/NamePattern.h"

const char lua_Scene::kClassName[] = "lua_Scene";

namespace {

// What matching one name against a pattern costs, in instructions.
const long kInstructionsPerName = 100;

// A unit part's clone name: the postfix goes before a closing "_Dummy01" or "_Bip01" that
// follows a part name of one line, else after the name. (Compared as text: a script's clone
// may have a name far too long for the recursive matcher.)
std::string WithPostfix(const std::string& name, const std::string& postfix) {
  for (const std::string suffix : {"_Dummy01", "_Bip01"}) {
    // With postfix "_2", "Arm_Bip01" has base 9 - 6 = 3 and becomes "Arm_2_Bip01", while "Arm"
    // becomes "Arm_2". A bare "_Bip01" has base 0 and no part name, so it becomes "_Bip01_2". A
    // line break before base also sends the postfix to the end.
    const size_t base = name.size() > suffix.size() ? name.size() - suffix.size() : 0;
    if (base > 0 && name.compare(base, suffix.size(), suffix) == 0 &&
        name.find_first_of("\n\r", 0) >= base)
      return name.substr(0, base) + postfix + suffix;
  }
  return name + postfix;
}

}  // namespace

const LuaMethodEntry<lua_Scene> lua_Scene::kMethods[] = {
    {"GetObject", &lua_Scene::GetObject},
    {"GetGeomObject", &lua_Scene::GetGeomObject},
    {"FillTableWithObjectNames", &lua_Scene::FillTableWithObjectNames},
    {"FillTableWithGeomObjectNames", &lua_Scene::FillTableWithGeomObjectNames},
    {"CloneUnitObject", &lua_Scene::CloneUnitObject},
    {"HasObject", &lua_Scene::HasObject},
    {nullptr, nullptr}};

lua_Scene* lua_Scene::Create(lua_State* L) { return new lua_Scene(L); }

lua_Scene::lua_Scene(lua_State* L) : m_pState(MainState(L)) {}

// Only releases the references, so the instances become collectable; deleting the engine side is
// the work of DeleteLuaObjects.
lua_Scene::~lua_Scene() {
  for (TWrapper& w : m_Wrappers) luaL_unref(m_pState, LUA_REGISTRYINDEX, w.ref);
}

// The result is a separate list, so m_Wrappers may grow while a caller walks it. The pointers are
// not owned and dangle once their wrapper is deleted.
std::vector<lua_Object*> lua_Scene::GetWrappers() const {
  std::vector<lua_Object*> live;
  for (const TWrapper& w : m_Wrappers) {
    if (w.instance->object) live.push_back(static_cast<lua_Object*>(w.instance->object));
  }
  return live;
}

// Pops the name and always leaves one result: the instance, or nil after a log line.
int lua_Scene::Wrap(lua_State* L, bool geom) {
  std::string name;
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error in function Scene:GetObject bad parameters\n");
    lua_pushnil(L);
    return 1;
  }
  // A name's newest wrapper is the one its global got: a "lua_GeomObject" made after a
  // "lua_Object" replaces it for both lookups.
  const TWrapper* pFound = nullptr;
  // The loop does not stop at a match, so the last fitting wrapper wins. If "Box" has only a plain
  // wrapper, GetGeomObject logs the warning and goes on to make a second one; from then on
  // GetObject("Box") returns that newer one as well.
  for (TWrapper& w : m_Wrappers) {
    auto* p = static_cast<lua_Object*>(w.instance->object);
    if (!p || w.name != name) continue;
    if (!geom || p->m_nKind == 2)
      pFound = &w;
    else
      g_Log.Printf("Warning. There is object and GeomObject in scene with name \"%s\"\n", name.c_str());
  }
  // pFound points into m_Wrappers, so it must be used before the push_back below, which may move
  // the elements.
  if (pFound) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, pFound->ref);
    return 1;
  }
  Object* pObject = nullptr;
  if (m_pScene) pObject = geom ? m_pScene->GetGeomObject(name) : m_pScene->FindObject(name);
  if (!pObject) {
    g_Log.Printf(geom ? "Error in function Scene:GetGeomObject() no object with name \"%s\"\n"
                      : "Error in function Scene:GetObject() no object with name \"%s\"\n",
                 name.c_str());
    lua_pushnil(L);
    return 1;
  }
  lua_Object* pWrapper = geom ? LuaClassBinding<lua_GeomObject>::PushNew(L) : LuaClassBinding<lua_Object>::PushNew(L);
  pWrapper->Attach(pObject, m_pScene);
  auto* pInstance = static_cast<ScriptInstance*>(lua_touserdata(L, -1));
  // One copy is taken by the registry and another by the global, leaving the original as the
  // result. The reference keeps pInstance valid even if a script overwrites the global.
  lua_pushvalue(L, -1);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  m_Wrappers.push_back({pInstance, ref, name});
  lua_pushvalue(L, -1);
  SetScriptGlobal(L, name, geom ? "Scene:GetGeomObject" : "Scene:GetObject");
  return 1;
}

int lua_Scene::GetObject(lua_State* L) { return Wrap(L, false); }
int lua_Scene::GetGeomObject(lua_State* L) { return Wrap(L, true); }

// Takes (table, pattern), writes the matching names into the table from index 1 and returns their
// number. A refused pattern or a null scene leaves the table as it was and returns 0.
int lua_Scene::FillTable(lua_State* L, bool geom) {
  const char* what = geom ? "Scene::FillTableWithGeomObjectNames" : "CUnit::FillTableWithObjects";
  const int expected = lua_gettop(L) - 1;
  std::string pattern;
  if (!PopString(L, -1, &pattern)) {
    g_Log.Printf("Error at function %s bad parameter 1, expected string.\n", what);
    return 0;
  }
  // With the pattern popped, the table must be the only value left, because the code below
  // addresses it as index 1.
  if (lua_gettop(L) != 1 || !lua_istable(L, 1)) {
    g_Log.Printf("Error at function %s invalid parameter count.\n", what);
    lua_settop(L, 0);
    return 0;
  }
  int count = 0;
  NamePattern::Pattern re;
  std::string why;
  const bool valid = NamePattern::Compile(pattern, false, &re, &why);
  if (!valid)
    g_Log.Printf("Error at function %s invalid regular expression %s.\n", what, NamePattern::Refusal(pattern, why).c_str());
  if (valid && m_pScene) {
    // The pattern is tested against the scene's key, but the geometry variant stores the object's
    // own name. Type 0 is what permits the cast to GeomObject.
    for (auto& entry : m_pScene->m_Objects) {
      Object* p = entry.second;
      if (!p || (geom && p->GetType() != 0)) continue;
      // Matching runs no instructions: each name counts against the call's budget and time.
      if (!CLuaLimits::Spend(L, kInstructionsPerName)) break;
      if (!NamePattern::Matches(entry.first, re)) continue;
      lua_pushstring(L, geom ? static_cast<GeomObject*>(p)->GetName().c_str() : entry.first.c_str());
      // Older entries past the count are not cleared: two matches written into a table of five
      // leave entries 3 to 5, so scripts should go by the returned count. The count is also
      // partial when Spend ended the loop early.
      lua_rawseti(L, 1, ++count);
    }
  }
  lua_pop(L, 1);
  lua_pushnumber(L, count);
  CheckStackSize(L, geom ? "Scene::FillTableWithGeomObjectNames" : "Scene::FillTableWithObjects", expected);
  return 1;
}

int lua_Scene::FillTableWithObjectNames(lua_State* L) { return FillTable(L, false); }
int lua_Scene::FillTableWithGeomObjectNames(lua_State* L) { return FillTable(L, true); }

// Copies the type 0 objects from pRoot downwards and returns the clone of pTarget, or null if
// pTarget got none. The clone of pRoot hangs beside it, under the same parent.
Object* lua_Scene::CloneHierarchy(Object* pRoot, Object* pTarget, const std::string& postfix, Scene* pScene,
                                  bool cloneMeshes) {
  // The list is finished before any cloning, since clones are added as children of objects in the
  // same tree. Breadth-first order puts a parent before its children, so its clone is already in
  // the map when theirs are made.
  std::vector<Object*> order;
  std::deque<Object*> queue{pRoot};
  while (!queue.empty()) {
    Object* p = queue.front();
    queue.pop_front();
    order.push_back(p);
    for (Object* c : p->m_Children) queue.push_back(c);
  }
  std::map<Object*, Object*> clones;
  std::vector<GeomObject*> made;
  for (Object* p : order) {
    if (p->GetType() != 0) continue;
    // When the parent has no clone, being of another type or refused for its name, the child's
    // clone is attached to the original parent.
    auto found = clones.find(p->m_pParent);
    Object* pNewParent = found != clones.end() ? found->second : p->m_pParent;
    GeomObject* c = static_cast<GeomObject*>(p)->Clone(postfix, pScene, pNewParent, cloneMeshes, false, false);
    // The clone is detached until its name has been accepted, so deleting a refused one leaves no
    // pointer to it in a parent's child list.
    if (c->m_pParent) c->m_pParent->RemoveChild(c);
    c->m_pParent = nullptr;
    c->m_Name = WithPostfix(p->GetName(), postfix);
    // Repeating a call with the same postfix ends here: "Arm_2" already exists, so the new copy is
    // logged and dropped while the loop goes on with the remaining objects.
    if (pScene->FindObject(c->GetName())) {
      g_Log.Printf("Error at function Scene::CloneUnitObject. Object name \"%s\" is taken.\n", c->GetName().c_str());
      delete c;
      continue;
    }
    if (pNewParent) pNewParent->AddChild(c);
    clones[p] = c;
    pScene->AddObject(c);
    made.push_back(c);
  }
  for (GeomObject* c : made) {
    for (Mesh* pMesh : c->m_Meshes) pMesh->AddBoneNamePostfix(postfix);
  }
  auto target = clones.find(pTarget);
  return target != clones.end() ? target->second : nullptr;
}

// Takes (name, postfix, optional boolean) and returns the name of the clone. On failure it returns
// no value at all rather than nil.
int lua_Scene::CloneUnitObject(lua_State* L) {
  bool cloneMeshes = true;
  // The result is ignored because the flag is optional and true is the default. This relies on
  // PopBoolean leaving a value that is not a boolean on the stack, where it is then read as the
  // postfix.
  PopBoolean(L, &cloneMeshes);
  std::string postfix, name;
  if (!PopString(L, -1, &postfix)) {
    g_Log.Printf("Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n");
    return 0;
  }
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n");
    return 0;
  }
  GeomObject* g = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!g) {
    g_Log.Printf("Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n", name.c_str());
    return 0;
  }
  // A unit's object hangs below its root dummy; a top-level object is its own root, never the
  // scene's root, which would clone the whole scene.
  Object* pRoot = g->m_pParent && g->m_pParent != m_pScene->m_pRoot ? g->m_pParent : g;
  Object* pClone = CloneHierarchy(pRoot, g, postfix, m_pScene, cloneMeshes);
  if (!pClone) return 0;
  lua_pushstring(L, pClone->GetName().c_str());
  return 1;
}

// Accepts objects of any type and makes no wrapper. A bad argument or a null scene gives false.
int lua_Scene::HasObject(lua_State* L) {
  std::string name;
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error in function Scene:GetObject bad parameters\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, m_pScene && m_pScene->FindObject(name) != nullptr);
  return 1;
}

// The entry stays in m_Wrappers with a null object and LUA_NOREF, so the lookups skip it and a
// later luaL_unref on it does nothing.
void lua_Scene::DeleteLuaObject(lua_State* L, TWrapper& wrapper) {
  const int height = lua_gettop(L);
  auto* p = static_cast<lua_Object*>(wrapper.instance->object);
  // Cleared before the delete, so code that reaches the instance during or after destruction finds
  // no object instead of a dangling pointer.
  wrapper.instance->object = nullptr;
  delete p;
  luaL_unref(L, LUA_REGISTRYINDEX, wrapper.ref);
  wrapper.ref = LUA_NOREF;
  CheckStackSize(L, "lua_Scene::DeleteLuaObject", height);
}

// The list is emptied only after the loop, which holds references into it. A later lookup of the
// same name then builds a new wrapper.
void lua_Scene::DeleteLuaObjects(lua_State* L) {
  for (TWrapper& w : m_Wrappers) DeleteLuaObject(L, w);
  m_Wrappers.clear();
}
