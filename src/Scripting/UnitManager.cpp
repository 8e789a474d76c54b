/*
 * Keeps the scripts' units and named custom paths and carries out the methods that scripts call on
 * the manager. Creating a unit finds or clones its scene objects, makes the Lua instance, ties the
 * two together and enters the unit in a list sorted by priority, which UpdateUnits walks each time
 * it is called. Units deleted during that walk are taken off the list at once but freed after it,
 * since their code may still be running. Paths are built in two stages: points collect in a
 * pending list, and a build call turns them into a path stored under a name.
 */
#include "Scripting/UnitManager.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>

#include "Effects/CLuaLimits.h"
#include "Graphics/CDebugInfo.h"
#include "Scene/GeomObject.h"
#include "Scene/Mesh.h"
#include "Scene/Scene.h"
#include "Scripting/CPath.h"
#include "Scripting/CUnit.h"
#include "Scripting/CUnitSurface.h"
#include "Utils/CLogFile.h"
#include "Utils/FormatString.h"

const char UnitManager::kClassName[] = "UnitManager";
// The names on the left are those that scripts call. The null pair marks the end of the table and
// has to stay last.
const LuaMethodEntry<UnitManager> UnitManager::kMethods[] = {
    {"AddUnit", &UnitManager::AddUnit},
    {"SetUsageFrustumCulling", &UnitManager::SetUsageFrustumCulling},
    {"SetBoundingBoxScale", &UnitManager::SetBoundingBoxScale},
    {"OutputDebugInfo", &UnitManager::OutputDebugInfo},
    {"Clone", &UnitManager::Clone},
    {"GetUnit", &UnitManager::GetUnit},
    {"AddCustomPathPoint", &UnitManager::AddCustomPathPoint},
    {"BuildCustomPath", &UnitManager::BuildCustomPath},
    {"RebuildCustomPath", &UnitManager::RebuildCustomPath},
    {"SetPathLoop", &UnitManager::SetPathLoop},
    {"GetCustomPathLength", &UnitManager::GetCustomPathLength},
    {"AddNodesToCollectionByPosition", &UnitManager::AddNodesToCollectionByPosition},
    {"AddNodesToCollectionByBoundingBox", &UnitManager::AddNodesToCollectionByBoundingBox},
    {"ReversePathPoints", &UnitManager::ReversePathPoints},
    {"SetCloneUnitMeshes", &UnitManager::SetCloneUnitMeshes},
    {"DeleteUnit", &UnitManager::DeleteUnit},
    {nullptr, nullptr}};

namespace {

// The counts are shared by all managers and last as long as the process, so a name used under an
// earlier manager still counts as used. The map is deliberately not freed, which keeps it usable
// during static destruction.
std::unordered_map<std::string, int>& UseCounts() {
  static auto* p = new std::unordered_map<std::string, int>;
  return *p;
}

}  // namespace

// Stores the main state rather than L, because L may be a coroutine's thread, which can be
// collected while the manager lives on.
UnitManager::UnitManager(lua_State* L) : m_pLuaState(L ? MainState(L) : nullptr) {}

// The loop ends because a deleted unit removes itself from m_Units through its manager pointer.
// Deferred units are already out of the list and have that pointer cleared, so they can be deleted
// in a plain loop.
UnitManager::~UnitManager() {
  while (!m_Units.empty()) {
    CUnit* p = m_Units.back();
    p->DetachFromLua(nullptr);
    delete p;  // takes itself out of the list
  }
  for (CUnit* p : m_Deferred) delete p;
  m_Deferred.clear();
  for (auto& e : m_CustomPaths) delete e.second;
  m_CustomPaths.clear();
  g_Log.Printf("Unit manager deleted. \n");
}

// ---- units ----

int UnitManager::AddUnit(lua_State* L) {
  // Arguments are popped from the top and so arrive in reverse. The script passes the dummy name
  // d, the mesh name m, the unit name u and the function name f, in that order.
  std::string f, u, m, d;
  if (!PopString(L, -1, &f) || !PopString(L, -1, &u) || !PopString(L, -1, &m) || !PopString(L, -1, &d)) {
    g_Log.Printf("Units Error: bad parameters at function UnitManager::AddUnit\n");
    return 0;
  }
  // Repeated use of a name makes a copy. The first "Bot" uses the objects as named; the second has
  // k = 1 and postfix "_01", so dummy "D" and mesh "M" become "D_01" and "M_01" and the unit is
  // called "_M_01". The count rises even when creation then fails.
  const int k = UseCounts()[u]++;
  if (k >= 1 && m_pScene) {
    const std::string postfix = FormatString("_%02d", k);
    if (Object* pDummy = m_pScene->FindObject(d)) CloneObjectHierarchy(pDummy, postfix);
    const std::string m2 = m + postfix;
    // Cloning the dummy's hierarchy has already copied the mesh if it hangs below the dummy. A
    // mesh that stands elsewhere is cloned separately.
    if (!m_pScene->GetGeomObject(m2))
      if (GeomObject* pMesh = m_pScene->GetGeomObject(m)) CloneObjectHierarchy(pMesh, postfix);
    d += postfix;
    m = m2;
    u = "_" + m2;
  }
  CUnit* p = CreateUnit(d, m, u, f, L);
  if (p)
    p->PushLuaObject(L);
  else
    lua_pushnil(L);
  return 1;
}

// Checks the scene objects and the name before touching Lua, so a refused unit leaves neither an
// instance nor a global behind. The returned pointer belongs to the manager, and callers must not
// delete it.
CUnit* UnitManager::CreateUnit(const std::string& d, const std::string& m, const std::string& u, const std::string& f,
                               lua_State* L) {
  Object* pDummy = m_pScene ? m_pScene->FindObject(d) : nullptr;
  if (!pDummy) {
    g_Log.Printf("Error while adding unit. Unit dummy name \"%s\" is incorrect\n", d.c_str());
    return nullptr;
  }
  // m_pScene needs no test here: without a scene pDummy is null and the method has already
  // returned.
  GeomObject* pMesh = m_pScene->GetGeomObject(m);
  if (!pMesh) {
    g_Log.Printf("Error while adding unit. Unit mesh name \"%s\" is incorrect\n", m.c_str());
    return nullptr;
  }
  if (FindUnit(u)) {
    g_Log.Printf("Error while adding unit. Unit with name \"%s\" already exist.\n", u.c_str());
    return nullptr;
  }
  // The name is about to become a global. Without this check a unit called "Proxy" or "Manager"
  // would replace the engine's object of that name.
  if (IsReservedGlobal(L, u)) {
    g_Log.Printf("Error while adding unit. Unit name \"%s\" is reserved.\n", u.c_str());
    return nullptr;
  }
  const int top = lua_gettop(L);
  lua_getglobal(L, "Unit");
  // The instance is made by calling the script class, so that Lua holds it as userdata like an
  // object made in a script. The call is protected because a script may have replaced the global
  // and because the state's limits can raise an error.
  if (CLuaLimits::PCall(L, 0, 1) != 0) {
    g_Log.Printf("Error while adding unit \"%s\": %s\n", u.c_str(), LuaErrorText(L, -1).c_str());
    lua_settop(L, top);
    return nullptr;
  }
  auto* pInstance = static_cast<ScriptInstance*>(luaL_checkudata(L, -1, CUnit::kClassName));
  auto* p = static_cast<CUnit*>(pInstance->object);
  p->m_pInstance = pInstance;
  // The global lets scripts reach the unit by name, and the registry reference keeps the instance
  // alive if they overwrite that global. Each of the two calls takes one copy from the stack.
  lua_pushvalue(L, -1);
  lua_setglobal(L, u.c_str());
  p->m_nLuaRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, top);

  p->m_pRootDummy = pDummy;
  p->m_Position = *pDummy->GetPosition();
  p->SetMeshObject(pMesh);
  p->m_Name = u;
  p->m_pScene = m_pScene;
  p->m_pSurface = m_pSurface;
  p->m_Path.m_pSurface = m_pSurface;
  // Uses the mean of the two cell sizes: cells of 10 by 20 give 15.
  if (m_pSurface) p->m_fZChangeSpeed = (m_pSurface->GetNet().m_fCellSizeX + m_pSurface->GetNet().m_fCellSizeY) / 2;
  // The creation number serves as the first priority, so units with unchanged priorities are
  // updated in the order they were made. The stable sort below keeps equal priorities in their
  // present order.
  p->m_nPriority = m_nNextCreationNumber++;
  p->m_pManager = this;
  m_Units.push_back(p);
  std::stable_sort(m_Units.begin(), m_Units.end(), [](CUnit* a, CUnit* b) { return a->m_nPriority < b->m_nPriority; });
  // Comes last, when the unit already has its scene, surface, path and manager.
  p->CreateCoroutine(L, f);
  return p;
}

// A unit deleted during an update is not found here, although its memory is freed later, because
// RemoveUnit takes it off the list immediately.
CUnit* UnitManager::FindUnit(const std::string& name) const {
  for (CUnit* p : m_Units)
    if (p->m_Name == name) return p;
  return nullptr;
}

int UnitManager::Clone(lua_State* L) {
  std::string f, postfix, n;
  if (!PopString(L, -1, &f)) {
    g_Log.Printf("Error at function UnitManager::Clone() bad parameter 3 string expected.\n");
  } else if (!PopString(L, -1, &postfix)) {
    g_Log.Printf("Error at function UnitManager::Clone() bad parameter 2 string expected.\n");
  } else if (!PopString(L, -1, &n)) {
    g_Log.Printf("Error at function UnitManager::Clone() bad parameter 1 string expected.\n");
  } else {
    // Measured after the arguments are popped. Whatever CloneUnit leaves on the stack is dropped,
    // and the script gets just a boolean; it can fetch the new unit with GetUnit.
    const int entry = lua_gettop(L);
    const bool made = CloneUnit(n, postfix, f, L) != nullptr;
    lua_settop(L, entry);
    lua_pushboolean(L, made);
    return 1;
  }
  lua_pushboolean(L, 0);
  return 1;
}

// Checks the request before copying anything in the scene. With postfix "_b", unit "Bot" on dummy
// "D" and mesh "M" leads to the copies "D_b" and "M_b" and the unit "Bot_b". Settings are copied
// only once the new unit exists.
CUnit* UnitManager::CloneUnit(const std::string& n, const std::string& postfix, const std::string& f, lua_State* L) {
  CUnit* s = FindUnit(n);
  if (!s) {
    g_Log.Printf("Error at function UnitManager::Clone no unit with name %s.\n", n.c_str());
    return nullptr;
  }
  if (postfix.empty()) {
    g_Log.Printf("Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n");
    return nullptr;
  }
  if (f.empty()) {
    g_Log.Printf("Error at function UnitManager::Clone bad AI function name (AI function name is empty string).\n");
    return nullptr;
  }
  if (FindUnit(n + postfix)) {
    g_Log.Printf("Error at function UnitManager::Clone bad clone name postfix (unit with name %s already exist).\n",
                 (n + postfix).c_str());
    return nullptr;
  }
  CloneUnitHierarchy(n, postfix);
  // The copies are found again by name. Just the dummy's hierarchy was cloned, so the mesh must
  // belong to it, or the scene must already have a mesh with the postfixed name; otherwise
  // CreateUnit refuses.
  CUnit* p = CreateUnit(s->m_pRootDummy->GetName() + postfix, s->m_pMesh->Object::GetName() + postfix, n + postfix, f, L);
  if (p) p->CopySettings(*s);
  return p;
}

// Repeats the checks of CloneUnit so that it can also be called by itself. It copies scene objects
// and makes no unit.
void UnitManager::CloneUnitHierarchy(const std::string& n, const std::string& postfix) {
  CUnit* s = FindUnit(n);
  if (!s) {
    g_Log.Printf("Error at function UnitManager::CloneUnitHierarchy no unit with name %s.\n", n.c_str());
    return;
  }
  if (postfix.empty()) {
    g_Log.Printf("Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (postfix is empty string).\n");
    return;
  }
  if (FindUnit(n + postfix)) {
    g_Log.Printf(
        "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (unit with name %s already exist).\n",
        (n + postfix).c_str());
    return;
  }
  CloneObjectHierarchy(s->m_pRootDummy, postfix);
}

// Collects the tree breadth first, then copies it in that order. A parent is thus handled before
// its children, and its copy is in the map when they look for it. Collecting first also keeps the
// walk apart from the changes made to the child lists.
void UnitManager::CloneObjectHierarchy(Object* pRoot, const std::string& postfix) {
  if (!pRoot || !m_pScene) return;
  std::vector<Object*> collected;
  std::deque<Object*> queue{pRoot};
  while (!queue.empty()) {
    Object* p = queue.front();
    queue.pop_front();
    collected.push_back(p);
    for (Object* c : p->m_Children) queue.push_back(c);
  }
  std::unordered_map<Object*, Object*> clones;
  std::vector<GeomObject*> geometry;
  for (Object* p : collected) {
    const std::string name = p->GetName() + postfix;
    if (Object* existing = m_pScene->FindObject(name)) {
      // The scene keeps its object of that name; the copies below hang under it.
      g_Log.Printf("[Clone] ERROR: Scene already contains object with name %s\n", name.c_str());
      // Entering the existing object in the map makes it the parent of the copies below. It is not
      // added to geometry, so its bone names do not get the postfix a second time.
      clones[p] = existing;
      continue;
    }
    Object* c = nullptr;
    if (p->GetType() == 0) {
      auto* g = new GeomObject(*static_cast<GeomObject*>(p), name, m_bCloneUnitMeshes);
      geometry.push_back(g);
      c = g;
    } else if (p->GetType() == 3) {
      c = new Object(*p, name);
    } else {
      // Objects of other types are not copied and get no map entry, so copies of their children
      // are attached to the original object.
      continue;
    }
    clones[p] = c;
    Object* parent = p->m_pParent;
    auto it = parent ? clones.find(parent) : clones.end();
    // The root's parent lies outside the collected tree and has no entry, so the root's copy is
    // placed beside the original under the same parent.
    Object* newParent = it != clones.end() ? it->second : parent;
    // The copy may start out with a parent taken from its source. It is unlinked first, so that it
    // is not listed under two parents.
    if (c->m_pParent) c->m_pParent->RemoveChild(c);
    c->m_pParent = nullptr;
    if (newParent) newParent->AddChild(c);
    m_pScene->AddObject(c);
  }
  // Bones are named after objects, so the copied geometry gets the same postfix as the copied
  // objects. Only geometry made in this call is touched.
  for (GeomObject* g : geometry)
    for (unsigned k = 0; k < g->GetNumMeshes(); ++k) g->GetMesh(k)->AddBoneNamePostfix(postfix);
}

int UnitManager::GetUnit(lua_State* L) {
  std::string n;
  if (!PopString(L, -1, &n)) {
    g_Log.Printf("Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
    lua_pushnil(L);
    return 1;
  }
  CUnit* p = FindUnit(n);
  if (!p) {
    g_Log.Printf("Error at function UnitManager::GetUnit no unit with name %s.\n", n.c_str());
    lua_pushnil(L);
    return 1;
  }
  p->PushLuaObject(L);
  return 1;
}

// Cuts the unit off in steps: Lua lets go of it, the list drops it, its manager pointer is cleared
// and the other units forget it. Only then may it be freed, since nothing the manager walks still
// points to it. A missing argument is looked up as an empty name.
int UnitManager::DeleteUnit(lua_State* L) {
  std::string n;
  if (lua_gettop(L) >= 1 && lua_isstring(L, 1)) n = lua_tostring(L, 1);
  CUnit* p = FindUnit(n);
  if (!p) {
    g_Log.Printf("Error while deleting unit. No unit with name. \"%s\"\n", n.c_str());
    return 0;
  }
  // Lua no longer reaches the unit; the global stays and answers with an error when used.
  p->DetachFromLua(L);
  RemoveUnit(p);
  p->m_pManager = nullptr;
  // The unit is already off the list, so only the remaining ones are told to give up their
  // pointers to it.
  for (CUnit* q : m_Units) q->ForgetUnit(p);
  if (m_bUpdating)
    m_Deferred.push_back(p);  // its own coroutine or the frame's walk may still be on it
  else
    delete p;
  return 0;
}

void UnitManager::RemoveUnit(CUnit* pUnit) {
  auto it = std::find(m_Units.begin(), m_Units.end(), pUnit);
  if (it != m_Units.end()) m_Units.erase(it);
}

// Walks a copy of the list, because a unit's script can add or delete units and so change or
// reorder m_Units. A unit added meanwhile is first updated in the next call. Pointers in the copy
// stay valid because deletion is deferred while m_bUpdating is set.
void UnitManager::UpdateUnits(lua_State* L) {
  const std::vector<CUnit*> snapshot = m_Units;
  m_bUpdating = true;
  for (CUnit* p : snapshot) {
    // A unit deleted earlier in this walk is still in the copy, and its script must not run again.
    if (std::find(m_Deferred.begin(), m_Deferred.end(), p) != m_Deferred.end()) continue;
    const int before = lua_gettop(L);
    p->Update(L);
    if (lua_gettop(L) != before) {
      g_Log.Printf("ERROR: Function UnitManager:Update stack size error. \n");
      g_Log.Printf("       Stack size before %d after %d\n", before, lua_gettop(L));
      // Restoring the height keeps one unit's leftovers from piling up on the stack or shifting
      // the values of the next.
      lua_settop(L, before);
    }
  }
  m_bUpdating = false;
  for (CUnit* p : m_Deferred) delete p;
  m_Deferred.clear();
  if (m_bDebug) DrawCustomPaths();
}

// Compares circles in the XY plane and ignores height. Radii of 2 and 3 overlap at a distance of
// 4.9, while at exactly 5 they merely touch and the place counts as free. pUnit must not be null:
// it is left out of the comparison and its radius is used.
bool UnitManager::IsPositionOccupied(const D3DXVECTOR3& p, const CUnit* pUnit) const {
  for (CUnit* v : m_Units) {
    if (v == pUnit) continue;
    const float dx = p.x - v->m_Position.x, dy = p.y - v->m_Position.y;
    if (pUnit->m_fRadius + v->m_fRadius > std::sqrt(dx * dx + dy * dy)) return true;
  }
  return false;
}

// ---- settings fanned out ----

int UnitManager::SetUsageFrustumCulling(lua_State* L) {
  const int entry = lua_gettop(L);
  bool b;
  if (!PopBoolean(L, &b)) {
    g_Log.Printf("Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, boolean expected.\n");
    return 0;
  }
  // Applies to the units that exist now. The manager keeps no copy of the setting for units
  // created later.
  for (CUnit* p : m_Units) p->SetFrustumCulling(b);
  // The expected height is one below the entry height, since the single argument has been popped.
  CheckStackSize(L, "UnitManager::SetUsageFrustumCulling", entry - 1);
  return 0;
}

int UnitManager::SetBoundingBoxScale(lua_State* L) {
  const int entry = lua_gettop(L);
  float s;
  if (!PopArgNumber(L, &s)) {
    g_Log.Printf("Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n");
    return 0;
  }
  for (CUnit* p : m_Units) {
    p->m_fBoundingBoxScale = s;
    // The corners depend on the scale, so they are computed again right after it changes.
    p->UpdateBoundingBoxCorners();
  }
  CheckStackSize(L, "UnitManager::SetBoundingBoxScale", entry - 1);
  return 0;
}

int UnitManager::OutputDebugInfo(lua_State* L) {
  const int entry = lua_gettop(L);
  bool b;
  if (!PopBoolean(L, &b)) {
    g_Log.Printf("Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n");
    return 0;
  }
  // The manager's own flag makes UpdateUnits draw the custom paths after the units.
  m_bDebug = b;
  for (CUnit* p : m_Units) p->m_bDebug = b;
  CheckStackSize(L, "UnitManager::OutputDebugInfo", entry - 1);
  return 0;
}

int UnitManager::SetCloneUnitMeshes(lua_State* L) {
  bool b;
  if (!PopBoolean(L, &b)) {
    g_Log.Printf("Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n");
    return 0;
  }
  // Takes effect at the next cloning, where it is handed to the copy of each geometry object.
  // Existing copies stay as they are.
  m_bCloneUnitMeshes = b;
  return 0;
}

// ---- node collections ----

int UnitManager::AddNodesToCollectionByPosition(lua_State* L) {
  const int entry = lua_gettop(L);
  float radius, z, y, x;
  std::string name;
  // Popped in reverse of the script's order, which is name, x, y, z, radius.
  if (!PopArgNumber(L, &radius) || !PopArgNumber(L, &z) || !PopArgNumber(L, &y) || !PopArgNumber(L, &x) ||
      !PopString(L, -1, &name))
    return 0;
  CheckStackSize(L, "UnitManager::AddNodesToCollectionByPosition", entry - 5);
  if (!m_pSurface) return 0;
  CUnitNet& net = m_pSurface->GetNet();
  NodeCollection* c = net.FindCollection(name);
  // The collection is created even if no node turns out to be in range. Later calls with the same
  // name add to it, and a node that lies within two of the spheres is entered twice.
  if (!c) c = net.AddCollection(name);
  const D3DXVECTOR3 centre(x, y, z);
  for (CUnitNode* n : net.AllNodes()) {
    const D3DXVECTOR3 d = n->m_Position - centre;
    // Distance is measured in three dimensions, and a node exactly at the radius is included.
    if (D3DXVec3Length(&d) <= radius) c->m_Nodes.push_back(n);
  }
  return 0;
}

int UnitManager::AddNodesToCollectionByBoundingBox(lua_State* L) {
  const int entry = lua_gettop(L);
  std::string object, name;
  if (!PopString(L, -1, &object) || !PopString(L, -1, &name)) return 0;
  CheckStackSize(L, "UnitManager::AddNodesToCollectionByBoundingBox", entry - 2);
  if (m_pScene && m_pScene->GetGeomObject(object)) {
    if (m_pSurface && !m_pSurface->GetNet().FindCollection(name)) m_pSurface->GetNet().AddCollection(name);
    g_Log.Printf("NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
  } else {
    g_Log.Printf("Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n", object.c_str());
  }
  return 0;
}

// ---- custom paths ----

int UnitManager::AddCustomPathPoint(lua_State* L) {
  const int entry = lua_gettop(L);
  float x, y, z;
  // The coordinates come off the stack as z, y, x, and a point is added only when all three are
  // numbers.
  if (!PopArgNumber(L, &z)) {
    g_Log.Printf("Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n");
  } else if (!PopArgNumber(L, &y)) {
    g_Log.Printf("Error at function UnitManager::AddCustomPathPoint bad parameter 2 expected number.\n");
  } else if (!PopArgNumber(L, &x)) {
    g_Log.Printf("Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n");
  } else {
    m_PendingPoints.emplace_back(x, y, z);
    CheckStackSize(L, "UnitManager::AddCustomPathPoint", entry - 3);
  }
  return 0;
}

// Affects the points still waiting for a build. Paths that are already built keep their direction.
int UnitManager::ReversePathPoints(lua_State*) {
  std::reverse(m_PendingPoints.begin(), m_PendingPoints.end());
  return 0;
}

int UnitManager::BuildCustomPath(lua_State* L) {
  const int entry = lua_gettop(L);
  std::string type, name;
  if (!PopString(L, -1, &type)) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n");
    return 0;
  }
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPath bad parameter 1, string expected. \n");
    return 0;
  }
  CheckStackSize(L, "UnitManager::BuildCustomPath", entry - 2);
  CreateCustomPath(name, type, false, "BuildCustomPath");
  return 0;
}

// Differs from BuildCustomPath in the flag alone: an existing name is replaced instead of refused,
// and an unknown name simply creates a new path.
int UnitManager::RebuildCustomPath(lua_State* L) {
  const int entry = lua_gettop(L);
  std::string type, name;
  if (!PopString(L, -1, &type)) {
    g_Log.Printf("Error at function UnitManager::RebuildCustomPath bad parameter 2, string expected. \n");
    return 0;
  }
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error at function UnitManager::RebuildCustomPath bad parameter 1, string expected. \n");
    return 0;
  }
  CheckStackSize(L, "UnitManager::RebuildCustomPath", entry - 2);
  CreateCustomPath(name, type, true, "RebuildCustomPath");
  return 0;
}

// Checks the name and the points, then chooses the builder by the type string, which must match
// exactly, including case.
void UnitManager::CreateCustomPath(const std::string& name, const std::string& type, bool rebuild, const char* method) {
  if (name.empty()) {
    g_Log.Printf("Error at function UnitManager::%s failed to build new path, path name is empty string.\n", method);
    m_PendingPoints.clear();
    return;
  }
  if (!rebuild && m_CustomPaths.count(name)) {
    g_Log.Printf("Error at function UnitManager::%s failed to build new path, path with name %s already exist.\n", method,
                 name.c_str());
    // A refused name also uses up the points, so they do not turn up at the start of the next
    // path.
    m_PendingPoints.clear();
    return;
  }
  if (m_PendingPoints.empty()) {
    g_Log.Printf("Error at function UnitManager::%s failed to build new path, no added path points.\n", method);
    return;
  }
  if (type == "Points")
    BuildCustomPathPoints(name, rebuild);
  else if (type == "Polyline")
    BuildCustomPathPolyline(name, rebuild);
  else if (type == "PointsSurface")
    BuildCustomPathPointsSurface(name, rebuild);
  else if (type == "FilletRect")
    BuildCustomPathFilletRect(name, rebuild);
  else
    g_Log.Printf("Error at function UnitManager::%s failed to build new path, bad path type.\n", method);
}

// Builds into a copy and puts it in place only on success: a path being rebuilt keeps its old
// form when the new one fails, and copies that units hold are never touched.
bool UnitManager::BuildWith(const std::string& name, bool rebuild, const char* failure,
                            bool (*build)(CPath&, const std::vector<D3DXVECTOR3>&, UnitManager&)) {
  // Looked up before building. For a new name this is end(), and the path is then inserted further
  // down.
  auto it = m_CustomPaths.find(name);
  CPath fresh;
  fresh.m_pSurface = m_pSurface;
  const bool built = build(fresh, m_PendingPoints, *this);
  if (built) {
    if (rebuild && it != m_CustomPaths.end() && it->second) {
      // The existing object is assigned to and not replaced, so pointers to it stay valid. Its
      // loop flag survives only if the new form loops too, and a path switched off through
      // SetPathLoop stays off after a rebuild.
      const bool loop = it->second->m_bLoop;
      *it->second = fresh;
      it->second->m_bLoop = loop && fresh.m_bLoop;
    } else {
      // Indexing creates a null entry for a new name, and deleting null does nothing.
      delete m_CustomPaths[name];
      m_CustomPaths[name] = new CPath(fresh);
    }
  } else {
    g_Log.Printf("%s", failure);
  }
  // Used up on success and on failure alike, so the next path starts with an empty list.
  m_PendingPoints.clear();
  return built;
}

// The lambda captures nothing, which lets it convert to the plain function pointer that BuildWith
// expects.
bool UnitManager::BuildCustomPathPoints(const std::string& name, bool rebuild) {
  return BuildWith(name, rebuild, "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n",
                   [](CPath& p, const std::vector<D3DXVECTOR3>& v, UnitManager&) { return p.BuildCustomPath(v); });
}

bool UnitManager::BuildCustomPathPolyline(const std::string& name, bool rebuild) {
  return BuildWith(name, rebuild, "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n",
                   [](CPath& p, const std::vector<D3DXVECTOR3>& v, UnitManager&) { return p.BuildCustomPathPolyline(v); });
}

// Joins the points by routes over the walk net, one leg for each neighbouring pair, and builds the
// path from the positions of the nodes passed. Three points give two legs.
bool UnitManager::BuildCustomPathPointsSurface(const std::string& name, bool rebuild) {
  if (m_PendingPoints.size() < 2) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n");
    return false;
  }
  std::vector<D3DXVECTOR3> route;
  for (size_t k = 0; k + 1 < m_PendingPoints.size(); ++k) {
    const D3DXVECTOR3 &a = m_PendingPoints[k], &b = m_PendingPoints[k + 1];
    CUnitNode* goal = m_pSurface ? m_pSurface->FindNodeNear(b.x, b.y) : nullptr;
    if (!goal) {
      g_Log.Printf("Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
      // A leg without a destination node is left out, and the path then runs straight on to the
      // next leg. A leg whose search fails ends the whole build instead.
      continue;
    }
    CUnitNet& net = m_pSurface->GetNet();
    CUnitNode* start = net.FindStartNode(a, goal->m_Position);
    std::vector<CUnitNode*> leg;
    bool ok = start != nullptr;
    // When both ends fall on one node there is nothing to search, and that node alone makes up the
    // leg.
    if (ok && start == goal)
      leg.push_back(start);
    else if (ok)
      ok = net.FindPath(start, goal, &leg, true);
    if (!ok) {
      g_Log.Printf("Error at function UnitManager::BuildCustomPathPointsSurface failed to build one of paths.\n");
      m_PendingPoints.clear();
      return false;
    }
    for (CUnitNode* n : leg) route.push_back(n->m_Position);
  }
  // Equal first and last points, such as A, B, A, ask for a closed path. The nodes found for them
  // may differ, so the first node is repeated at the end.
  if (!route.empty() && m_PendingPoints.front() == m_PendingPoints.back() && route.front() != route.back())
    route.push_back(route.front());
  // BuildWith reads its input from the pending list, so the route takes the place of the script's
  // points.
  m_PendingPoints = route;
  return BuildWith(name, rebuild, "Error at function UnitManager::BuildCustomPathPointsSurface failed to build new path.\n",
                   [](CPath& p, const std::vector<D3DXVECTOR3>& v, UnitManager&) { return p.BuildCustomPath(v); });
}

// Makes a closed outline around the line from A to B: two straight sides at distance R, joined by
// half circles about B and A. The third pending point is not a position; its x is the radius R and
// its y the number of round points N.
bool UnitManager::BuildCustomPathFilletRect(const std::string& name, bool rebuild) {
  if (m_PendingPoints.size() <= 2) {
    g_Log.Printf(
        "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of points for fillet "
        "rect path must be 3.\n");
    return false;
  }
  const D3DXVECTOR3 A = m_PendingPoints[0], B = m_PendingPoints[1];
  const float R = m_PendingPoints[2].x;
  // The point count sizes the route: a huge or non-finite one has no int and no memory.
  const int kMaxRoundPoints = 10000;
  int N = 0;
  if (!NumberToInt(m_PendingPoints[2].y, &N) || N > kMaxRoundPoints) {
    g_Log.Printf("Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of round "
                 "points must be at most %d.\n", kMaxRoundPoints);
    return false;
  }
  // At least 5 round points make h at least 2, so the divisions by h and N below are never by
  // zero. Zero and negative counts are raised as well.
  N = std::max(N, 5);
  const D3DXVECTOR3 ab = B - A;
  const float L = D3DXVec3Length(&ab);
  D3DXVECTOR3 d;
  D3DXVec3Normalize(&d, &ab);
  // Perpendicular to the direction d in the XY plane and R long, so M + n and M - n lie on the two
  // sides.
  const D3DXVECTOR3 n(-d.y * R, d.x * R, 0);
  const D3DXVECTOR3 M = (A + B) * 0.5f;
  const int h = N / 2;
  // Splits a half circle into N + 2 steps: N = 6 gives pi / 8, or 22.5 degrees.
  const float w = float(M_PI) / float(N + 2);
  const bool flat = d.x == 0 && d.y == 0;
  // beta points from B along n, where the first side ends, and gamma points from A the opposite
  // way. Both are 0 when d has no part in the XY plane.
  const float beta = flat ? 0.0f : std::atan2(d.y, d.x) + float(M_PI) / 2;
  const float gamma = flat ? 0.0f : std::atan2(d.y, d.x) - float(M_PI) / 2;
  std::vector<D3DXVECTOR3> route;
  // Starts at the middle of the first side and runs to its end at B. With L = 100 and h = 2 the
  // points lie 0, 25 and 50 from the middle.
  for (int i = 0; i <= h; ++i) route.push_back(M + n + d * (0.5f * L / float(h)) * float(i));
  // Turns about B from the first side to the second. Both end angles are left out, since the
  // straight parts supply those points.
  for (int j = 1; j <= N + 1; ++j) {
    const float t = beta - float(j) * w;
    route.emplace_back(B.x + std::cos(t) * R, B.y + std::sin(t) * R, B.z);
  }
  // Runs the full second side back from B to A in N equal steps.
  for (int k = 0; k <= N; ++k) route.push_back(M - n + d * 0.5f * L - d * (L / float(N)) * float(k));
  // Turns about A and includes the last angle, gamma - pi, which is the point A + n where the
  // first side begins.
  for (int l = 1; l <= N + 2; ++l) {
    const float t = gamma - float(l) * w;
    route.emplace_back(A.x + std::cos(t) * R, A.y + std::sin(t) * R, A.z);
  }
  // Covers the rest of the first side up to just before the middle, and the repeated front point
  // then closes the outline. N = 5 gives 24 points in all.
  for (int l = 1; l <= h - 1; ++l) route.push_back(A + n + d * (0.5f * L / float(h)) * float(l));
  route.push_back(route.front());
  m_PendingPoints = route;
  return BuildCustomPathPoints(name, rebuild);
}

int UnitManager::SetPathLoop(lua_State* L) {
  const int entry = lua_gettop(L);
  bool b;
  std::string name;
  if (!PopBoolean(L, &b)) {
    g_Log.Printf("Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
    return 0;
  }
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
    return 0;
  }
  CheckStackSize(L, "UnitManager::SetPathLoop", entry - 2);
  // An unknown name changes nothing and is not logged.
  if (CPath* p = FindCustomPath(name)) p->m_bLoop = b;
  return 0;
}

// An unknown path is logged and gives 0, so the script still receives a number. With a bad
// parameter nothing is returned.
int UnitManager::GetCustomPathLength(lua_State* L) {
  const int entry = lua_gettop(L);
  std::string name;
  if (!PopString(L, -1, &name)) {
    g_Log.Printf("Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n");
    return 0;
  }
  CheckStackSize(L, "UnitManager::GetCustomPathLength", entry - 1);
  CPath* p = FindCustomPath(name);
  if (!p) g_Log.Printf("Error at function UnitManager::GetCustomPathLength no path with name %s\n", name.c_str());
  lua_pushnumber(L, p ? p->GetLength() : 0.0);
  return 1;
}

CPath* UnitManager::FindCustomPath(const std::string& name) const {
  auto it = m_CustomPaths.find(name);
  return it == m_CustomPaths.end() ? nullptr : it->second;
}

void UnitManager::DrawCustomPaths() {
  for (auto& e : m_CustomPaths)
    if (e.second) e.second->DrawDebug(GetDebugInfo());
}
