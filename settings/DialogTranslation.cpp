/*
 * Turns English texts into the user's language through one table that serves the whole process.
 * Single texts go through Translate or TranslateShown, while TranslateWindow walks a whole dialog
 * with the table it is handed. Both dialog paths share the text code page kept by Dialogs:
 * TranslateWindow sets it, and TranslateShown reads it later to pick the encoding. ToUtf8 does the
 * conversion for both.
 */
#include "DialogTranslation.h"

#include "Dialogs/Dialogs.h"
#include "SettingsStore.h"
#include "Utils/SystemHelpers.h"

const char* const kDialogTextBlock = "Screensaver Settings Dialog";

namespace {
const int kLanguageTableId = 11;
}  // namespace

CLanguageTable& ModuleLanguageTable() {
  // A local static is initialised once, on the first call, so callers during start-up get a loaded
  // table whatever the order of the files' static objects.
  static CLanguageTable* s_table = [] {
    CLanguageTable* t = new CLanguageTable();  // lives as long as the process
    t->Load(std::string(), kLanguageTableId);
    t->SetLanguage("en");
    return t;
  }();
  return *s_table;
}

namespace {
// Binding this reference forces the load during static initialisation instead of at the first
// lookup.
[[maybe_unused]] const CLanguageTable& s_loaded = ModuleLanguageTable();
}  // namespace

std::string Translate(const std::string& text) { return ModuleLanguageTable().TranslateOrKeep(text); }

std::string ReadUiLanguage() {
  std::string value;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "Language", value, true))) return "en";
  // The type prefix is part of the stored text: "3: de" gives "de", while a bare "de" or an
  // unlisted code falls through to "en".
  for (const char* code : {"de", "fr", "ru"})
    if (value == std::string("3: ") + code) return code;
  return "en";
}

std::string ToUtf8(const std::string& text, UINT cp) {
  if (text.empty()) return text;
  // The explicit length leaves the terminator out of the count, so n is the exact size and zero
  // bytes inside the text survive. Text that cannot be converted comes back unchanged.
  const int n = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return text;
  std::vector<WCHAR> wide(static_cast<size_t>(n));
  MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (m <= 0) return text;
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

std::string TranslateShown(const std::string& text) {
  const std::string translated = Translate(text);
  if (Dialogs::TextCodePage() != CP_UTF8) return translated;
  const unsigned cp = ModuleLanguageTable().GetCodePage();
  return ToUtf8(translated, cp ? cp : CP_ACP);
}

void TranslateWindow(const CLanguageTable& table, HWND hDlg, bool utf8) {
  const unsigned tableCp = table.GetCodePage();
  const UINT cp = tableCp ? tableCp : CP_ACP;
  Dialogs::SetTextCodePage(utf8 ? CP_UTF8 : cp);
  // The template's own texts are English (ASCII) either way.
  auto shown = [&](const std::string& text) { return utf8 ? ToUtf8(text, cp) : text; };
  std::string out;
  if (table.Translate(Dialogs::Caption(hDlg), out)) SetDialogCaption(hDlg, shown(out));
  const std::vector<Dialogs::Control> controls = Dialogs::Controls(hDlg);
  for (size_t i = 0; i < controls.size(); ++i) {
    // Skipped controls still use up an index, because SetControlText finds its control by the
    // position in this list.
    if (controls[i].text.empty()) continue;
    if (table.Translate(controls[i].text, out)) Dialogs::SetControlText(hDlg, i, shown(out));
  }
}

std::string VisitWebsiteAddress(const CLanguageTable& table) {
  const std::string tag = table.GetCurrentTag();
  std::string page = "https://www.orvinde.com/";
  if (tag == "de") page = "https://www.orvinde.de/";
  else if (tag == "fr") page = "https://www.orvinde.fr/";
  else if (tag == "ru") page = "https://www.orvinde.ru/";
  return page + "?source=Hollowmere&url=settings_more";
}

void ShowError(HWND owner, const std::string& translatedText) {
  MessageBoxA(owner, translatedText.c_str(), Translate("Error!").c_str(), MB_OK | MB_ICONERROR);
}
