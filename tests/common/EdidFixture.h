// EDID base blocks for tests: a monitor's maker, product and (optional) name, checksum made.
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace edid_fixture {

// name nullptr: no monitor name descriptor (a serial number descriptor in its place).
inline std::vector<unsigned char> Block(const char* maker, unsigned product, const char* name) {
  std::vector<unsigned char> b(128, 0);
  const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(b.data(), header, 8);
  const unsigned packed = ((maker[0] - 'A' + 1u) << 10) | ((maker[1] - 'A' + 1u) << 5) | (maker[2] - 'A' + 1u);
  b[8] = static_cast<unsigned char>(packed >> 8);
  b[9] = static_cast<unsigned char>(packed);
  b[10] = static_cast<unsigned char>(product);
  b[11] = static_cast<unsigned char>(product >> 8);
  b[18] = 1;
  b[19] = 4;
  // A detailed timing first (non-zero pixel clock), then the text descriptors.
  b[54] = 0x02;
  b[55] = 0x3A;
  auto text = [&b](size_t at, unsigned char tag, const std::string& s) {
    b[at + 3] = tag;
    size_t i = 0;
    for (; i < s.size() && i < 13; ++i) b[at + 5 + i] = static_cast<unsigned char>(s[i]);
    if (i < 13) b[at + 5 + i++] = 0x0A;
    for (; i < 13; ++i) b[at + 5 + i] = ' ';
  };
  text(72, 0xFF, "SN0001");
  if (name) text(90, 0xFC, name);
  unsigned sum = 0;
  for (size_t i = 0; i < 127; ++i) sum += b[i];
  b[127] = static_cast<unsigned char>((256 - (sum & 0xFF)) & 0xFF);
  return b;
}

}  // namespace edid_fixture
