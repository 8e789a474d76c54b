/*
 * Answers language and country queries from the POSIX locale variables and builds GUIDs from
 * kernel random bytes. The environment is read again on each user-default query; nothing is
 * cached. Language ids are translated through kLanguages in both directions, while a country id
 * carries its own two letters, so GetGeoInfoA unpacks what GetUserGeoID packed without a table.
 */
#include "Windows/WinLocale.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Language {
  const char* code;
  WORD primary;
};
const Language kLanguages[] = {{"ar", 0x01}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
                               {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
                               {"he", 0x0D}, {"hu", 0x0E}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
                               {"nl", 0x13}, {"nb", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
                               {"ru", 0x19}, {"sk", 0x1B}, {"sv", 0x1D}, {"tr", 0x1F}, {"uk", 0x22}};

std::string LocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // An empty variable counts as unset and falls through to the next one.
    if (v && *v) return v;
  }
  return std::string();
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

int CopyOut(const std::string& text, LPSTR out, int size) {
  const int need = static_cast<int>(text.size()) + 1;
  // Tested before the null check, so a size query may pass a null buffer.
  if (size == 0) return need;
  if (!out || size < need) {
    SetLastError(122);  // ERROR_INSUFFICIENT_BUFFER
    return 0;
  }
  std::memcpy(out, text.c_str(), need);
  return need;
}

}  // namespace

LANGID GetUserDefaultUILanguage() {
  const std::string name = LocaleName();
  // "de_DE.UTF-8" gives "de", hence 0x0407; without a separator the whole name is kept, so "C"
  // matches no entry.
  const std::string code = name.substr(0, name.find_first_of("_.@"));
  for (const Language& l : kLanguages)
    if (code == l.code) return static_cast<LANGID>(0x0400 | l.primary);
  return LOCALE_CUSTOM_UI_DEFAULT;
}

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  if (LCType != LOCALE_SISO639LANGNAME) return 0;
  // The mask drops the sublanguage bits: 0x0407 becomes 0x07, "de".
  for (const Language& l : kLanguages)
    if ((Locale & 0x3FF) == l.primary) return CopyOut(l.code, lpLCData, cchData);
  return 0;
}

GEOID GetUserGeoID(GEOCLASS GeoClass) {
  if (GeoClass != GEOCLASS_NATION) return GEOID_NOT_AVAILABLE;
  const std::string name = LocaleName();
  const size_t u = name.find('_');
  if (u == std::string::npos || u + 2 >= name.size() || !IsUpper(name[u + 1]) || !IsUpper(name[u + 2]))
    return GEOID_NOT_AVAILABLE;
  // "_DE" becomes 0x14445; GetGeoInfoA requires the 1 above the low 16 bits.
  return 0x10000 | (name[u + 1] << 8) | name[u + 2];
}

int GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID) {
  if (GeoType != GEO_ISO2 || (Location >> 16) != 1) return 0;
  const char a = static_cast<char>((Location >> 8) & 0xFF), b = static_cast<char>(Location & 0xFF);
  if (!IsUpper(a) || !IsUpper(b)) return 0;
  return CopyOut(std::string{a, b}, lpGeoData, cchData);
}

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  unsigned char b[16];
  // A short read also fails, leaving *pguid untouched.
  if (getrandom(b, sizeof(b), 0) != static_cast<ssize_t>(sizeof(b))) return E_FAIL;
  // Version 4 goes in the top nibble of Data3, the variant in the top two bits of Data4[0].
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  pguid->Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  pguid->Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  pguid->Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  std::memcpy(pguid->Data4, b + 8, 8);
  return S_OK;
}
