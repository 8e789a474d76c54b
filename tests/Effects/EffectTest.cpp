// Meta-effects as a whole: their text, the one-line blocks read before evaluation, and Load.
#include <gtest/gtest.h>

#include "EffectFixtures.h"
#include "Engine/EffectManager.h"
#include "MemoryStorage.h"
#include "Utils/CLogFile.h"

namespace {

// start is a length of the log text noted earlier, so a check sees only what was added since.
// substr would throw if the log had become shorter than that.
std::string LogSince(size_t start) { return g_Log.GetText().substr(start); }

std::vector<std::string> Maps(const Effect& effect) {
  std::vector<std::string> maps;
  for (const Effect::TCondition& c : effect.m_Conditions) maps.push_back(c.m_Map);
  return maps;
}

}  // namespace

// The Name and the Condition here each stand on one line, the form that is read early from a text
// with Lua, so only the absence of a Lua block keeps them out.
TEST(Effect, ATextWithoutBlocksChangesNothingUntilItIsParsed) {
  Effect effect;
  effect.SetName("Kept");
  const std::string text = "<Effect><Name>New</Name><Condition><Texture>Diffuse</Texture></Condition></Effect>";
  EXPECT_FALSE(effect.SetText(text.data(), text.size()));
  EXPECT_EQ(effect.GetName(), "Kept");
  EXPECT_TRUE(effect.m_Conditions.empty());
  EXPECT_FALSE(effect.m_bHasLua);
  EXPECT_FALSE(effect.SetText(nullptr, 0));
}

TEST(Effect, OneLineBlocksAreReadBeforeEvaluation) {
  struct Case {
    const char* text;
    const char* name;
    std::vector<std::string> maps;
    bool secondConditionMessage;
  } cases[] = {
      {"<Effect>\n<Name>LuaDiffuse</Name>\n<Condition><Texture>Diffuse</Texture><Texture>Light</Texture></Condition>\n"
       "<lua>print('x')</lua></Effect>",
       "LuaDiffuse", {"Diffuse", "Light"}, false},
      // A multi-line Condition is not read here.
      {"<Effect><Name>Multi</Name>\n<Condition>\n<Texture>Diffuse</Texture>\n</Condition><lua></lua></Effect>", "Multi",
       {}, false},
      {"<Effect><Name>Twice</Name><Condition><Texture>Bump</Texture></Condition>\n"
       "<Condition><Texture>Alpha</Texture></Condition><lua></lua></Effect>",
       "Twice", {"Bump"}, true},
      // A multi-line Name is not found; the technique's one-line Name is not the effect's.
      {"<Effect><Name>\nSpread\n</Name><lua></lua>\n<Technique>\n<Name>Simple</Name>\n</Technique>\n"
       "<Technique><Name>Other</Name></Technique></Effect>",
       "", {}, false},
      {"<Effect><Technique><Name>Simple</Name></Technique><Name>AfterTechnique</Name><lua></lua></Effect>",
       "AfterTechnique", {}, false},
  };
  for (const Case& c : cases) {
    size_t start = g_Log.GetText().size();
    Effect effect;
    // An old name and an old condition are set first, so that an empty expected name or list shows
    // that SetText cleared them. On a new Effect, clearing could not be told from doing nothing.
    effect.SetName("Old");
    effect.AddCondition("Old", nullptr);
    EXPECT_TRUE(effect.SetText(c.text, std::strlen(c.text))) << c.text;
    EXPECT_TRUE(effect.m_bHasLua);
    EXPECT_EQ(effect.GetName(), c.name) << c.text;
    EXPECT_EQ(Maps(effect), c.maps) << c.text;
    // The message is expected only for the case with two one-line Conditions, where the first one,
    // Bump, is kept and Alpha is dropped.
    EXPECT_EQ(LogSince(start).find("Error: second Condition block in meta effect \n") != std::string::npos,
              c.secondConditionMessage)
        << c.text;
  }
}

TEST(Effect, LoadParsesTheEvaluatedTextAndReportsItsMessages) {
  // The effect is declared last and so destroyed first, while the manager whose Lua state it was
  // given, and the storage given to the manager, still exist.
  effecttest::MemoryStorage storage;
  EffectManager manager(&storage);
  Effect effect;
  effect.m_LuaText.SetLuaState(manager.GetLuaState());
  const std::string text =
      "<Effect><Name>Gen</Name>\n<Condition>\n<Texture>Diffuse</Texture>\n</Condition>\n"
      "<Technique><Name><lua>print('T' .. Variable.N)</lua></Name><Pass>"
      "<lua>if Variable.N > 1 then print(\"<RenderState State='Bogus' Value='1'/>\") end</lua></Pass></Technique>"
      "</Effect>";
  ASSERT_TRUE(effect.SetText(text.data(), text.size()));
  int n = 1;
  // The table holds the address of n, so assigning n below changes what Variable.N reads without
  // building the table again.
  TLuaVariableTable inputs = {{"N", &n}};
  for (int value : {1, 2}) {
    n = value;
    size_t start = g_Log.GetText().size();
    // Update has to come before Load, which parses the text the blocks produced. With N = 1 that
    // is technique T1 with an empty Pass; with N = 2 it is T2 with a RenderState whose name,
    // Bogus, is not found.
    effect.m_LuaText.Update(inputs);
    effect.Load();
    EXPECT_TRUE(effect.m_bLoaded);
    ASSERT_EQ(effect.m_Techniques.size(), 1u);
    EXPECT_EQ(effect.m_Techniques[0].GetTechniqueName(), "T" + std::to_string(value));
    EXPECT_EQ(Maps(effect), std::vector<std::string>{"Diffuse"}) << "Load refills the conditions";
    const std::string log = LogSince(start);
    size_t header = log.find("Messages on load meta effect Gen:\n");
    EXPECT_EQ(header != std::string::npos, value == 2) << log;
    if (header != std::string::npos) { EXPECT_NE(log.find(" - Error: Find: Bogus", header), std::string::npos) << log; }
  }
}
