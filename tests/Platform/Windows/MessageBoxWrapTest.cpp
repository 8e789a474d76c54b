// The line breaking of message boxes, with every character 6 pixels wide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Windows/MessageBoxWrap.h"

namespace {

std::vector<std::string> Wrap(const std::string& text, int softW, int hardW) {
  const std::vector<WCHAR> wide(text.begin(), text.end());
  std::vector<std::string> out;
  for (const auto& line : Platform::win::WrapMessageText(wide, [](WCHAR) { return 6; }, softW, hardW))
    out.emplace_back(line.begin(), line.end());
  return out;
}

TEST(MessageBoxWrap, LinesBreakAtBlanksAndOnlyAWordWiderThanTheScreenIsCut) {
  const struct {
    const char* text;
    int softW, hardW;
    std::vector<std::string> lines;
  } kCases[] = {
      {"one two three four", 60, 60, {"one two", "three four"}},
      {"a\nb\r\nc\rd", 600, 600, {"a", "b", "c", "d"}},
      {"x\n\ny", 600, 600, {"x", "", "y"}},
      {"tab\there", 600, 600, {"tab    here"}},
      // A 320-pixel screen: the address is wider than the usual line, still narrower than the screen.
      {"No hardware-accelerated Direct3D devices were found.\nPlease refer to https://www.orvinde.example/support",
       200,
       292,
       {"No hardware-accelerated Direct3D", "devices were found.", "Please refer to",
        "https://www.orvinde.example/support"}},
      {"abcdefghij klm", 30, 42, {"abcdefg", "hij", "klm"}},  // wider than the screen: cut
      {"   lead", 600, 600, {"   lead"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Wrap(c.text, c.softW, c.hardW), c.lines) << c.text;
}

}  // namespace
