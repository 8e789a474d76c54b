// The identification block of a monitor's EDID (base block, 128 bytes).
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

struct EdidIdentity {
  std::string manufacturer;  // three letters, "DEL"
  unsigned product = 0;      // the maker's product code
  std::string name;          // the monitor name descriptor's text; empty when there is none
};

// Reads the base block: header 00 FF FF FF FF FF FF 00, a zero byte sum over its 128 bytes and
// letters A to Z in the packed manufacturer id. False for anything else (nothing stored then).
// The name is the first monitor name descriptor (tag 0xFC): up to 13 bytes, ended by 0x0A,
// trailing blanks cut.
bool ParseEdid(const unsigned char* data, size_t size, EdidIdentity* identity);

// The model code of a plug-and-play monitor id: manufacturer and product, "DEL4026".
std::string EdidModel(const EdidIdentity& identity);

}  // namespace Platform
