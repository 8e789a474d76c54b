#include "Windows/Edid.h"

#include <cstdio>

namespace Platform {

namespace {

constexpr size_t kBlock = 128;
constexpr unsigned char kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

}  // namespace

bool ParseEdid(const unsigned char* data, size_t size, EdidIdentity* identity) {
  if (!data || !identity || size < kBlock) return false;
  for (size_t i = 0; i < sizeof kHeader; ++i)
    if (data[i] != kHeader[i]) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += data[i];
  if ((sum & 0xFF) != 0) return false;
  const unsigned packed = (static_cast<unsigned>(data[8]) << 8) | data[9];
  EdidIdentity id;
  for (int shift = 10; shift >= 0; shift -= 5) {
    const unsigned letter = (packed >> shift) & 0x1F;
    if (letter < 1 || letter > 26) return false;
    id.manufacturer += static_cast<char>('A' + letter - 1);
  }
  id.product = data[10] | (static_cast<unsigned>(data[11]) << 8);
  // Four 18-byte descriptors; a display descriptor starts with three zero bytes and its tag.
  for (size_t d = 54; d + 18 <= 126; d += 18) {
    const unsigned char* p = data + d;
    if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0xFC) continue;
    std::string text;
    for (size_t i = 5; i < 18 && p[i] != 0x0A && p[i] != 0; ++i) text += static_cast<char>(p[i]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    id.name = text;
    break;
  }
  *identity = id;
  return true;
}

std::string EdidModel(const EdidIdentity& identity) {
  char code[8];
  std::snprintf(code, sizeof code, "%04X", identity.product & 0xFFFF);
  return identity.manufacturer + code;
}

}  // namespace Platform
