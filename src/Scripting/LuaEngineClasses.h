// Engine objects that scripts receive ready-made ("Material", "Mesh", "Object", "GeomObject",
// "Scene", "TuningControl"): references Lua never deletes, with method lookup through the
// class and its bases, nil for null pointers and Lua errors that name the C++ method.
#pragma once

#include <lua.hpp>

class Object;
class Scene;
class TuningControl;

void RegisterEngineClasses(lua_State* L);
// Pushes a reference of the named class (nil for null).
void PushEngineObject(lua_State* L, void* pObject, const char* className);
// The engine object at the index when it is of the class or derives from it, else a Lua error
// naming the method.
void* CheckEngineObject(lua_State* L, int index, const char* className, const char* method);
