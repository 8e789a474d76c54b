// The words of the meta-effect language for Direct3D device states and their values: each
// table maps an upper-case name to the published value. Readers take the text and a string
// for the expected text; a reader that fails returns 0 and leaves the expected text non-empty.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace StateNames {

typedef std::map<std::string, uint32_t> TNameTable;

// Case-insensitive lookup (ASCII); on a miss the expected text lists the table's names in
// byte order, separated by ", ".
uint32_t LookupName(const TNameTable& table, const char* pText, std::string& expected);

uint32_t GetTextureStageStateType(const char* pText, std::string& expected);
uint32_t GetSamplerStateType(const char* pText, std::string& expected);
uint32_t GetRenderStateType(const char* pText, std::string& expected);
uint32_t GetTransformStateType(const char* pText, std::string& expected);

// The value of a state whose number the matching type reader returned.
uint32_t GetTextureStageStateValue(uint32_t state, const char* pText, std::string& expected);
uint32_t GetSamplerStateValue(uint32_t state, const char* pText, std::string& expected);
uint32_t GetRenderStateValue(uint32_t state, const char* pText, std::string& expected);

// The vertex-declaration words: D3DDECLTYPE and D3DDECLUSAGE names.
uint32_t GetDeclType(const char* pText, std::string& expected);
uint32_t GetDeclUsage(const char* pText, std::string& expected);
// Bytes of a declaration type; 0 for a value outside the table.
uint32_t GetDeclTypeSize(uint32_t type);

// Number readers shared with the shader-constant elements: "%i" then "0x%x"; "%f" as the
// single-precision bit pattern.
bool ReadInteger(const char* pText, uint32_t& value);
bool ReadFloatBits(const char* pText, uint32_t& value);

}  // namespace StateNames
