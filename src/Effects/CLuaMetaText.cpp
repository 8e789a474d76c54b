#include "Engine/CLuaMetaText.h"

#include <lua.hpp>

#include "Effects/CLuaLimits.h"
#include "Effects/LuaPatterns.h"
#include "Storage/IStorage.h"
#include "Storage/IStorageFile.h"
#include "Utils/CLogFile.h"

namespace {

// What the blocks' C functions share during one evaluation (main thread only).
struct TEvaluation {
  std::string m_Output;
  std::string m_FileName;
  int m_nBlock = 0;
  const TLuaVariableTable* m_pVariables = nullptr;
  std::set<std::string> m_Missing;
  Storage::IStorage* m_pModuleStorage = nullptr;
  bool m_bTooManyNames = false;  // the block read more missing names than a material takes
  std::vector<std::string> m_ModulePatterns;
  std::set<std::string> m_LoadedModules;
};

TEvaluation& Evaluation() {
  static TEvaluation* s_pEvaluation = new TEvaluation();  // used from exit-time destructors too
  return *s_pEvaluation;
}

// A block or module may not run without end, grow without bound or print without bound: the
// state has limits and the output is capped. Real blocks stay far below all three.
const long kMaxInstructions = 20000000;
const size_t kMaxMemory = size_t(128) << 20;
const size_t kMaxOutput = 16u << 20;
// Module names are file names: longer ones are no file of the storage.
const size_t kMaxModuleName = 200;
// Each missing name becomes a material parameter: a block that invents names is stopped.
const size_t kMaxMissingNames = 1024;

// The text of an error value; never null.
std::string ErrorText(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER) {
    size_t length = 0;
    const char* p = lua_tolstring(L, index, &length);
    return std::string(p, length);
  }
  return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

// Runs text as a chunk (text only: precompiled chunks would bypass the loader's checks) and
// leaves the stack as it found it; false with the error's text. A chunk that hit a limit
// failed, whatever it caught (*pLimited then).
bool RunChunk(lua_State* L, const std::string& code, const char* pName, std::string* pError,
              bool* pLimited = nullptr) {
  const int base = lua_gettop(L);
  int status = luaL_loadbufferx(L, code.data(), code.size(), pName, "t");
  if (status == 0) status = CLuaLimits::PCall(L, 0, LUA_MULTRET);
  if (pLimited) *pLimited = status == CLuaLimits::kLimitStatus;
  if (status != 0) *pError = ErrorText(L, -1);
  lua_settop(L, base);
  return status == 0;
}

// Each argument, a string or a number, as text; false when one is neither.
bool ArgumentTexts(lua_State* L, std::vector<std::string>& texts) {
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    int type = lua_type(L, i);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    size_t length = 0;
    const char* p = lua_tolstring(L, i, &length);
    texts.emplace_back(p, length);
  }
  return true;
}

// A pattern that Find compares literally with whole names.
std::string LiteralPattern(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}/-").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Carriage return before every line feed that lacks one.
std::string WithCrLf(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

}  // namespace

namespace LuaMetaText {

void SetCurrentFileName(const std::string& name) { Evaluation().m_FileName = name; }
void SetModuleStorage(Storage::IStorage* pStorage) { Evaluation().m_pModuleStorage = pStorage; }
void AddModulePattern(const std::string& pattern) { Evaluation().m_ModulePatterns.push_back(pattern); }
void ClearModulePatterns() { Evaluation().m_ModulePatterns.clear(); }

int Print(lua_State* L) {
  std::vector<std::string> texts;
  bool ok = ArgumentTexts(L, texts);
  bool tooLong = false;
  if (ok) {
    std::string& output = Evaluation().m_Output;
    for (const std::string& text : texts) {
      if (output.size() + text.size() > kMaxOutput) {
        tooLong = true;
        break;
      }
      output += text;
    }
  }
  texts.clear();
  if (!ok) return luaL_error(L, "incorrect argument");
  if (tooLong) return luaL_error(L, "the block prints too much");
  return 0;
}

int PrintToLog(lua_State* L) {
  std::vector<std::string> texts;
  if (!ArgumentTexts(L, texts)) return luaL_error(L, "incorrect argument");
  const TEvaluation& e = Evaluation();
  for (const std::string& text : texts) {
    g_Log.Printf("%s(%i) ", e.m_FileName.c_str(), e.m_nBlock);
    g_Log.Printf("- %s \n", text.c_str());
  }
  return 0;
}

int LoadLuaLibraries(lua_State* L) {
  std::vector<std::string> names;
  if (!ArgumentTexts(L, names)) return luaL_error(L, "incorrect argument");
  for (const std::string& name : names)
    if (name.size() > kMaxModuleName) return luaL_error(L, "module name longer than %d characters", int(kMaxModuleName));
  TEvaluation& e = Evaluation();
  if (!e.m_pModuleStorage) return 0;
  for (const std::string& name : names) {
    for (const std::string& modulePattern : e.m_ModulePatterns) {
      std::string path;
      for (char c : modulePattern) {
        if (c == '?')
          path += name;
        else
          path += c;
      }
      if (!e.m_LoadedModules.insert(path).second) continue;
      std::vector<std::string> found;
      e.m_pModuleStorage->Find(LiteralPattern(path), &found);
      for (const std::string& fileName : found) {
        Storage::IStorageFile* pFile = e.m_pModuleStorage->Open(fileName);
        if (!pFile) continue;
        std::string code(static_cast<size_t>(std::max(pFile->GetSize(), 0)), '\0');
        bool read = code.empty() || pFile->Read(&code[0], static_cast<int>(code.size())) == 1;
        e.m_pModuleStorage->Close(pFile);
        // A module runs within the block that required it, on that block's budget.
        std::string error;
        if (!read || !RunChunk(L, code, fileName.c_str(), &error))
          g_Log.Printf("Error LoadLuaLibraries in file '%s' = %i \n", fileName.c_str(), 1);
        lua_settop(L, static_cast<int>(names.size()));
      }
    }
  }
  return 0;
}

int VariableIndex(lua_State* L) {
  // The key is the last argument ("__index" passes the table, then the key); with none, the
  // top of the stack is not this call's.
  const int key = lua_gettop(L);
  if (key == 0) return luaL_argerror(L, 1, "key expected");
  size_t length = 0;
  const char* p = lua_tolstring(L, key, &length);
  const std::string name = p ? std::string(p, length) : std::string();
  TEvaluation& e = Evaluation();
  double value = 0.0;
  if (e.m_pVariables) {
    auto it = e.m_pVariables->find(name);
    if (it != e.m_pVariables->end()) {
      if (it->second) value = *it->second;
    } else if (e.m_Missing.size() < kMaxMissingNames || e.m_Missing.count(name)) {
      e.m_Missing.insert(name);
    } else {
      e.m_bTooManyNames = true;
      return luaL_error(L, "the block reads too many variables");
    }
  }
  lua_pushnumber(L, value);
  return 1;
}

}  // namespace LuaMetaText

CEffectLuaState::CEffectLuaState() = default;

CEffectLuaState::~CEffectLuaState() { Close(); }

void CEffectLuaState::Close() {
  CLuaLimits::Close(m_pState);
  m_pState = nullptr;
}

void CEffectLuaState::OpenLibraries() {
  static const lua_CFunction kOpeners[] = {luaopen_base, luaopen_table, luaopen_math, luaopen_string};
  for (lua_CFunction opener : kOpeners) {
    lua_pushcfunction(m_pState, opener);
    lua_call(m_pState, 0, 0);
  }
  LuaPatterns::Install(m_pState);
  // Nothing that reads files or loads precompiled code, and no finalizers of the blocks' own:
  // the collector runs them without the budget, at any allocation.
  for (const char* pName : {"dofile", "loadfile", "load", "loadstring", "newproxy"}) {
    lua_pushnil(m_pState);
    lua_setglobal(m_pState, pName);
  }
}

void CEffectLuaState::Rebuild() {
  Close();
  m_pState = CLuaLimits::NewState(kMaxMemory, kMaxInstructions);
  if (!m_pState) return;
  OpenLibraries();
  CreateVariableTable();
  for (const auto& function : m_Functions) {
    lua_pushcfunction(m_pState, function.first);
    lua_setglobal(m_pState, function.second.c_str());
  }
}

void CEffectLuaState::RegisterFunction(lua_CFunction function, const std::string& name) {
  m_Functions.emplace_back(function, name);
  if (!m_pState) return;
  lua_pushcfunction(m_pState, function);
  lua_setglobal(m_pState, name.c_str());
}

void CEffectLuaState::CreateVariableTable() {
  if (m_VariablesTableName.empty() || !m_pState) return;
  lua_pushcfunction(m_pState, LuaMetaText::VariableIndex);
  lua_setglobal(m_pState, "__variable_index");
  lua_newtable(m_pState);
  lua_newtable(m_pState);
  lua_getglobal(m_pState, "__variable_index");
  lua_setfield(m_pState, -2, "__index");
  lua_setmetatable(m_pState, -2);
  lua_setglobal(m_pState, m_VariablesTableName.c_str());
}

CLuaMetaText::CLuaMetaText() = default;

void CLuaMetaText::SetSource(const std::string& text) {
  m_SourceText = text;
  m_bUpToDate = false;
}

void CLuaMetaText::Split() {
  m_TextPieces.clear();
  m_Blocks.clear();
  m_Items.clear();
  // The first close tag after an open tag ends the block, as the lazy "[\s\S]*?" would.
  size_t position = 0;
  for (;;) {
    size_t open = m_SourceText.find(m_OpenTag, position);
    if (open == std::string::npos) break;
    size_t close = m_SourceText.find(m_CloseTag, open + m_OpenTag.size());
    if (close == std::string::npos) break;
    if (open > position) {
      m_Items.push_back({false, m_TextPieces.size()});
      m_TextPieces.push_back(m_SourceText.substr(position, open - position));
    }
    m_Items.push_back({true, m_Blocks.size()});
    m_Blocks.push_back({m_SourceText.substr(open + m_OpenTag.size(), close - open - m_OpenTag.size()), ""});
    position = close + m_CloseTag.size();
  }
  if (position < m_SourceText.size()) {
    m_Items.push_back({false, m_TextPieces.size()});
    m_TextPieces.push_back(m_SourceText.substr(position));
  }
}

std::set<std::string> CLuaMetaText::Update(const TLuaVariableTable& variables) {
  TEvaluation& e = Evaluation();
  if (!m_Blocks.empty() && m_pLuaState) m_pLuaState->Rebuild();
  // Several managers may live at once (tests, a manager made again): modules come from the
  // storage of the state that runs them.
  if (m_pLuaState && m_pLuaState->m_pModuleStorage) e.m_pModuleStorage = m_pLuaState->m_pModuleStorage;
  e.m_LoadedModules.clear();
  e.m_pVariables = &variables;
  e.m_Missing.clear();
  lua_State* L = m_pLuaState ? m_pLuaState->GetState() : nullptr;
  for (size_t i = 0; i < m_Blocks.size(); ++i) {
    e.m_nBlock = static_cast<int>(i);
    e.m_Output.clear();
    std::string error = "no Lua state";
    bool limited = false;
    const std::set<std::string> missingBefore = e.m_Missing;
    e.m_bTooManyNames = false;
    bool ran = L && RunChunk(L, m_Blocks[i].m_Code, "=block", &error, &limited);
    if (ran && e.m_bTooManyNames) {  // it caught the error
      ran = false;
      error = "the block reads too many variables";
    }
    limited = limited || e.m_bTooManyNames;
    if (!ran) {
      g_Log.Printf("Error CLuaMetaText::Update in block:\n");
      g_Log.Write(m_Blocks[i].m_Code);
      g_Log.Write("\n");
      g_Log.Printf("Error message: %s\n", error.c_str());
      // A failed block keeps what it printed, unless a limit stopped it: then nothing of it
      // is trusted.
      if (limited) {
        e.m_Output.clear();
        e.m_Missing = missingBefore;  // nor the names it read: they would ask for another run
      }
    }
    if (L) lua_settop(L, 0);
    m_Blocks[i].m_Output = WithCrLf(e.m_Output);
  }
  e.m_Output.clear();
  m_ResultText.clear();
  for (const TItem& item : m_Items) m_ResultText += item.m_bBlock ? m_Blocks[item.m_nIndex].m_Output : m_TextPieces[item.m_nIndex];
  m_bUpToDate = true;
  e.m_pVariables = nullptr;
  return e.m_Missing;
}
