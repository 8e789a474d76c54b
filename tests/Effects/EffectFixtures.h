// Helpers of the effect tests: fixture files and parsing of meta-effect texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Effects/EffectParser.h"
#include "common/TestSupport.h"

namespace effecttest {

inline std::string Fixture(const std::string& name) {
  return hmtest::ReadFile(std::string(HM_EFFECT_FIXTURES) + "/" + name);
}

inline std::vector<std::string> Parse(const std::string& text, Effect& effect) {
  EffectParser parser;
  parser.Parse(text.data(), text.size(), &effect);
  return parser.Messages;
}

// One pass of one technique around the given pass children.
inline std::string OnePass(const std::string& children) {
  return "<Effect><Name>E</Name><Technique><Name>T</Name><Pass>" + children + "</Pass></Technique></Effect>";
}

// An expected message: exact, or a prefix when it ends with '*'.
inline void ExpectMessages(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& e = expected[i];
    if (!e.empty() && e.back() == '*')
      EXPECT_EQ(actual[i].substr(0, e.size() - 1), e.substr(0, e.size() - 1)) << "message " << i;
    else
      EXPECT_EQ(actual[i], e) << "message " << i;
  }
}

}  // namespace effecttest
