// Lua text blocks of meta-effects: "<lua>" ... "</lua>" blocks whose printed output replaces
// them before the text is parsed as meta-effect XML, run in the effect manager's Lua state with
// the evaluating material's values visible through the table "Variable".
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace Storage {
class IStorage;
}

// The evaluating material's inputs: variable name to its 32-bit value (null reads as 0).
typedef std::map<std::string, int*> TLuaVariableTable;

// The Lua state of the effect manager. It opens only base (without dofile, loadfile and load),
// table, math and string, so a meta-effect cannot reach files, processes or native code.
class CEffectLuaState {
 public:
  CEffectLuaState();
  ~CEffectLuaState();
  CEffectLuaState(const CEffectLuaState&) = delete;
  CEffectLuaState& operator=(const CEffectLuaState&) = delete;

  // Closes the current state and opens a new one with the libraries, the variables table and
  // every registered function.
  void Rebuild();
  void Close();
  void RegisterFunction(lua_CFunction function, const std::string& name);
  // A global table of that name whose fields read through "__variable_index".
  void CreateVariableTable();
  lua_State* GetState() const { return m_pState; }

  std::string m_VariablesTableName;
  // Where "require" looks while a text of this state is evaluated.
  Storage::IStorage* m_pModuleStorage = nullptr;

 private:
  void OpenLibraries();

  lua_State* m_pState = nullptr;
  std::vector<std::pair<lua_CFunction, std::string>> m_Functions;
};

class CLuaMetaText {
 public:
  struct TBlock {
    std::string m_Code;
    std::string m_Output;
  };
  struct TItem {
    bool m_bBlock;
    size_t m_nIndex;
  };

  CLuaMetaText();

  // Installs a new source and clears the up-to-date flag (Split is separate).
  void SetSource(const std::string& text);
  // Splits the source into plain pieces and blocks.
  void Split();
  // Runs every block with the given inputs and builds the result text; returns the names the
  // blocks read that the inputs lack.
  std::set<std::string> Update(const TLuaVariableTable& variables);

  bool IsUpToDate() const { return m_bUpToDate; }
  void Invalidate() { m_bUpToDate = false; }
  bool HasBlocks() const { return !m_Blocks.empty(); }
  const std::string& GetSourceText() const { return m_SourceText; }
  const std::string& GetResultText() const { return m_ResultText; }
  const std::vector<std::string>& GetTextPieces() const { return m_TextPieces; }
  const std::vector<TBlock>& GetBlocks() const { return m_Blocks; }
  const std::vector<TItem>& GetItems() const { return m_Items; }
  void SetLuaState(CEffectLuaState* pState) { m_pLuaState = pState; }
  CEffectLuaState* GetLuaState() const { return m_pLuaState; }

 private:
  bool m_bUpToDate = false;
  CEffectLuaState* m_pLuaState = nullptr;
  std::string m_OpenTag = "<lua>";
  std::string m_CloseTag = "</lua>";
  std::string m_SourceText;
  std::string m_ResultText;
  std::vector<std::string> m_TextPieces;
  std::vector<TBlock> m_Blocks;
  std::vector<TItem> m_Items;
};

// The process-wide inputs of the blocks' C functions (main thread only).
namespace LuaMetaText {
// The file named in "PrintToLog" lines; the material sets it before it evaluates.
void SetCurrentFileName(const std::string& name);
// Where "require" finds modules, and the patterns a module name fills ("?.lua", then "?").
void SetModuleStorage(Storage::IStorage* pStorage);
void AddModulePattern(const std::string& pattern);
void ClearModulePatterns();
// The Lua C functions that the effect manager registers.
int Print(lua_State* L);
int PrintToLog(lua_State* L);
int LoadLuaLibraries(lua_State* L);
int VariableIndex(lua_State* L);
}  // namespace LuaMetaText
