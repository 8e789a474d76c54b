// The initialisers of this subsystem's globals, in their order: the log exists before all of
// them (CLogFile.h), the language table comes first, then the names. The square-root table is
// filled where it is defined (FastSqrt.cpp), so every user of it gets it filled; slots of other
// subsystems are defined by their owners.
#include "Utils/ProcessGlobals.h"

#include "Utils/CLanguageTable.h"
#include "Utils/CLogFile.h"

namespace {
CLanguageTable& LoadedTable(CLanguageTable& table) {
  table.Load(std::string());  // a failure is logged; the table then keeps every English text
  table.SetLanguage("en");
  return table;
}
}  // namespace

CLanguageTable g_LanguageTable;
[[maybe_unused]] static CLanguageTable& s_loaded = LoadedTable(g_LanguageTable);

const std::string g_sRunValueName = "OrvindeAnimatedWallpaper";
const std::string g_sGrammarError = "Error: Expected command or object tag";
