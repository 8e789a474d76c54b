// The user's language and country, and GUIDs. Only what the programs use.
#pragma once

#include "Windows/WinTime.h"
#include "Windows/WinTypes.h"

typedef WORD LANGID;
typedef LONG GEOID;
typedef DWORD GEOTYPE;
typedef DWORD GEOCLASS;
typedef DWORD LCTYPE;

#define GEOCLASS_NATION 16
#define GEO_ISO2 4
#define GEOID_NOT_AVAILABLE (-1)
#define LOCALE_SISO639LANGNAME 0x59
#define LOCALE_CUSTOM_UI_DEFAULT 0x1400

// The language of LC_ALL, LC_MESSAGES or LANG ("de_DE.UTF-8": German) as a primary language
// with the default sublanguage; LOCALE_CUSTOM_UI_DEFAULT for "C", "POSIX" or a language without an id here.
LANGID GetUserDefaultUILanguage();
// LOCALE_SISO639LANGNAME only: the two-letter code of the locale's language; 0 for another type
// or an unknown language. A zero buffer size asks for the size with the NUL.
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
// GEOCLASS_NATION only: the territory of the same locale variable ("_DE"), as an id of this
// platform's own (not the Windows table's number); GEOID_NOT_AVAILABLE without a territory.
GEOID GetUserGeoID(GEOCLASS GeoClass);
// GEO_ISO2 only: the territory's two letters. A zero buffer size asks for the size with the NUL.
int GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID LangId);
// A random (version 4) GUID from the kernel's random source.
HRESULT CoCreateGuid(GUID* pguid);
