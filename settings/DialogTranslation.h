// The module's texts in the user's language: its own copy of the language table (resource 11),
// the language chosen by the "Language" value, and whole dialogs translated at once.
#pragma once

#include <string>

#include "Utils/CLanguageTable.h"
#include "Windows/Windows.h"

extern const char* const kDialogTextBlock;  // "Screensaver Settings Dialog"

// The module's table, loaded before the entry runs, English selected.
CLanguageTable& ModuleLanguageTable();
// The translation of an English text in the current block and language, else the text.
std::string Translate(const std::string& text);
// A text of a code page in UTF-8.
std::string ToUtf8(const std::string& text, UINT cp);
// The translation as the dialogs now show texts: in UTF-8 while a dialog of file names is open.
std::string TranslateShown(const std::string& text);
// "de", "fr" or "ru" when "Language" holds exactly that code in the tree's string form, else "en".
std::string ReadUiLanguage();
// The dialog's title and the texts of its controls, each replaced by its translation when the
// table holds one; the dialogs then show the language's code page, or with `utf8` UTF-8 (the
// translations converted to it): a dialog that shows file names, which are UTF-8 here.
void TranslateWindow(const CLanguageTable& table, HWND hDlg, bool utf8 = false);
// The maker's page for the current language, with the settings module's query.
std::string VisitWebsiteAddress(const CLanguageTable& table);
// A message box with the error icon titled with the translated "Error!".
void ShowError(HWND owner, const std::string& translatedText);
