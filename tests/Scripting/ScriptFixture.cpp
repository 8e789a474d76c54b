/*
 * Gives the Lua bindings of the two test classes their names and method tables, each ended by a
 * null pair.
 */
#include "ScriptFixture.h"

namespace hmtest {

const char TestManager::kClassName[] = "UnitManager";
const LuaMethodEntry<TestManager> TestManager::kMethods[] = {{"Count", &TestManager::Count}, {nullptr, nullptr}};
int TestManager::s_nLive = 0;
const char TestUnit::kClassName[] = "Unit";
const LuaMethodEntry<TestUnit> TestUnit::kMethods[] = {{"SetPosition", &TestUnit::SetPosition}, {nullptr, nullptr}};

}  // namespace hmtest
