/*
 * Checks how the effect manager turns meta-effect files into an index, answers lookups by name
 * template and texture maps, and keeps compiled variants. Most tests put small XML texts into a
 * MemoryStorage and hand it to a manager of their own; the last two use the shared instance, which
 * reads the program's resources. The first lookup builds the index, so files must be stored before
 * it, and later changes are seen only through a reload. A reload also drops the file's variants
 * and notifies the observers. The log is shared by the process, so tests look for their own lines
 * in it.
 */
#include <gtest/gtest.h>

#include "EffectFixtures.h"
#include "Engine/EffectManager.h"
#include "MemoryStorage.h"
#include "Utils/CLogFile.h"

using effecttest::MemoryStorage;

namespace {

// Builds a complete text with one technique of one pass. The maps keep their order and their
// repeats, and no map gives an empty Condition. Without lua blocks the effect can be compiled as
// soon as it is found.
std::string MetaEffect(const std::string& name, const std::vector<std::string>& maps,
                       const std::string& technique = "Simple") {
  std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Effect xmlns:xsi=\"x\">\n<Name>" + name +
                     "</Name>\n<Description>d</Description>\n<Condition>";
  for (const std::string& map : maps) text += "<Texture>" + map + "</Texture>";
  return text + "</Condition>\n<Technique><Name>" + technique +
         "</Name><Pass><RenderState State='Lighting' Value='False'/></Pass></Technique>\n</Effect>\n";
}

// Turns a failed lookup into text, so that a table of cases can expect a miss like any other name.
std::string NameOf(Effect* pEffect) { return pEffect ? pEffect->GetName() : "(none)"; }

// Keeps one "effect/technique" text per call, such as "A/After". A live effect must have at least
// one technique, because at(0) throws on an empty list.
struct RecordingObserver : EffectUpdateObserver {
  void OnEffectUpdate(const std::weak_ptr<Effect>& effect) override {
    std::shared_ptr<Effect> p = effect.lock();
    m_Seen.push_back(p ? p->GetName() + "/" + p->m_Techniques.at(0).GetTechniqueName() : "(expired)");
  }
  std::vector<std::string> m_Seen;
};

}  // namespace

// An empty result counts as an index too: the first Find builds it, so LATE.XML, stored
// afterwards, is not found.
TEST(EffectManager, WithoutEffectFilesEveryLookupFindsNothingAndTheIndexStays) {
  MemoryStorage storage;
  EffectManager manager(&storage);
  EXPECT_EQ(manager.Find({"Diffuse"}, "Basic.*"), nullptr);
  EXPECT_TRUE(manager.IsIndexed());
  storage.Set("LATE.XML", MetaEffect("BasicDiffuse", {"Diffuse"}));
  EXPECT_EQ(manager.Find({"Diffuse"}, "Basic.*"), nullptr);
  EXPECT_EQ(manager.FindWaterDepthEffect(), nullptr);
  EXPECT_TRUE(manager.GetIndex().empty());
}

// The family is a regular expression that has to match the whole name, with case. The maps must be
// the same set in any order, with repeats counted: a file that needs more or fewer maps is no
// match.
TEST(EffectManager, FindMatchesTheWholeNameAndExactlyTheMaps) {
  MemoryStorage storage;
  // This holds a fitting name, but its extension keeps it out of the index. NONE.xml below shows
  // that the extension's case does not matter.
  storage.Set("notes.txt", "<Effect><Name>BasicDiffuse</Name></Effect>");
  storage.Set("DIFFUSELIGHT.XML", MetaEffect("BasicDiffuseLight", {"Light", "Diffuse"}));
  storage.Set("FOUR.XML", MetaEffect("BasicFour", {"Diffuse", "Light", "Bump", "Alpha"}));
  storage.Set("DIFFUSE.XML", MetaEffect("BasicDiffuse", {"Diffuse"}, "First"));
  storage.Set("DIFFUSE2.XML", MetaEffect("BasicDiffuse", {"Diffuse"}, "Second"));
  storage.Set("MIX.XML", MetaEffect("MatDiffMix_Diffuse", {"Diffuse"}));
  storage.Set("TWICE.XML", MetaEffect("BasicTwice", {"Diffuse", "Diffuse"}));
  storage.Set("NONE.xml", MetaEffect("BasicNone", {}));
  storage.Set("DEPTH.XML", MetaEffect("WaterDepth", {"Depth"}));
  EffectManager manager(&storage);
  struct Case {
    std::vector<std::string> maps;
    const char* family;
    // The misses each break one rule: "Diffuse" is only part of a name, "basic.*" has the wrong
    // case, Diffuse with Alpha is only half of what BasicFour needs, and "Basic(" and "[" are not
    // valid expressions, which gives no match instead of an exception.
    const char* found;
  } cases[] = {
      {{"Diffuse", "Light"}, "Basic.*", "BasicDiffuseLight"},
      {{"Light", "Diffuse"}, "Basic.*", "BasicDiffuseLight"},
      {{"Diffuse", "Light", "Bump"}, "Basic.*", "(none)"},
      {{"Diffuse"}, "Basic.*", "BasicDiffuse"},
      {{"Diffuse"}, "MatDiffMix.*", "MatDiffMix_Diffuse"},
      {{"Diffuse"}, "Diffuse", "(none)"},
      {{"Diffuse"}, "basic.*", "(none)"},
      {{"Diffuse", "Diffuse"}, "Basic.*", "BasicTwice"},
      {{"Diffuse", "Alpha"}, "Basic.*", "(none)"},
      {{}, "Basic.*", "BasicNone"},
      {{"Diffuse"}, "Basic(", "(none)"},
      {{"Diffuse"}, "[", "(none)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NameOf(manager.Find(c.maps, c.family)), c.found) << c.family << " " << testing::PrintToString(c.maps);
  // DIFFUSE.XML and DIFFUSE2.XML have the same name and maps; the first one is taken.
  EXPECT_EQ(manager.Find({"Diffuse"}, "Basic.*")->m_Techniques.at(0).GetTechniqueName(), "First");
  // Both templates lead to the same object, so callers share the meta-effect and must copy it
  // before changing it.
  EXPECT_EQ(manager.Find({"Diffuse"}, "Basic.*"), manager.Find({"Diffuse"}, "BasicDiffuse"));
  EXPECT_EQ(NameOf(manager.FindWaterDepthEffect()), "WaterDepth");
  // Nine files were stored and notes.txt does not count, which leaves 8.
  EXPECT_EQ(manager.GetIndex().size(), 8u);
  EXPECT_NE(g_Log.GetText().find("Error: bad effect name template \"Basic(\""), std::string::npos);
}

// An unknown render state is reported but does not reject the file: the effect is still found,
// with its technique.
TEST(EffectManager, AFileWithoutBlocksIsCompiledOnceAndItsMessagesLogged) {
  MemoryStorage storage;
  storage.Set("BROKEN.XML", "<Effect><Name>Broken</Name><Condition/><Technique><Name>T</Name><Pass>"
                            "<RenderState State='Bogus' Value='1'/></Pass></Technique></Effect>");
  EffectManager manager(&storage);
  // Remembers the log's length, so that messages of earlier tests cannot satisfy the checks below.
  size_t start = g_Log.GetText().size();
  Effect* pEffect = manager.Find({}, "Broken");
  ASSERT_NE(pEffect, nullptr);
  EXPECT_EQ(pEffect->m_FileName, "BROKEN.XML");
  EXPECT_EQ(pEffect->m_Techniques.size(), 1u);
  const std::string log = g_Log.GetText().substr(start);
  size_t header = log.find("Messages on load effect file BROKEN.XML:\n");
  ASSERT_NE(header, std::string::npos) << log;
  EXPECT_NE(log.find(" - Error: Find: Bogus", header), std::string::npos) << log;
  EXPECT_EQ(manager.Find({}, "Broken"), pEffect);
  // The index is the only owner. Find hands out plain pointers, which do not keep the effect
  // alive.
  EXPECT_EQ(manager.GetIndex()[0]->m_pEffect.use_count(), 1);
}

// A lua block may need values that only a material has, so the manager leaves such a file
// unevaluated. A user copies it, supplies the inputs, loads it and stores the result under the
// file name and those inputs.
TEST(EffectManager, AFileWithBlocksWaitsForItsMaterialAndVariantsAreCachedByInputs) {
  MemoryStorage storage;
  storage.Set("GEN.XML",
              "<Effect><Name>Gen</Name><Condition><Texture>Diffuse</Texture></Condition>"
              "<Technique><Name><lua>print('T', Variable.N)</lua></Name><Pass/></Technique></Effect>");
  EffectManager manager(&storage);
  Effect* pShared = manager.Find({"Diffuse"}, "Gen");
  ASSERT_NE(pShared, nullptr);
  EXPECT_TRUE(pShared->m_bHasLua);
  EXPECT_EQ(pShared->GetName(), "Gen");
  EXPECT_TRUE(pShared->m_Techniques.empty());
  EXPECT_EQ(pShared->m_LuaText.GetLuaState(), manager.GetLuaState());

  // The work is done on a copy, because the shared meta-effect must stay usable for other inputs.
  Effect variant = *pShared;
  int n = 4;
  // Update comes before Load, which builds the techniques from the evaluated text. With N = 4,
  // print joins 'T' and 4 without a gap, giving the name "T4".
  variant.m_LuaText.Update({{"N", &n}});
  variant.Load();
  ASSERT_EQ(variant.m_Techniques.size(), 1u);
  EXPECT_EQ(variant.m_Techniques[0].GetTechniqueName(), "T4");
  EXPECT_TRUE(pShared->m_Techniques.empty()) << "the manager's meta-effect stays unevaluated";

  manager.AddCompiledVariant("GEN.XML", {{"N", 4}}, variant);
  const Effect* pCached = manager.FindCompiledVariant("GEN.XML", {{"N", 4}});
  ASSERT_NE(pCached, nullptr);
  EXPECT_EQ(pCached->m_Techniques.at(0).GetTechniqueName(), "T4");
  // File name and inputs must both agree: another value, another file or no inputs at all each
  // miss.
  EXPECT_EQ(manager.FindCompiledVariant("GEN.XML", {{"N", 5}}), nullptr);
  EXPECT_EQ(manager.FindCompiledVariant("OTHER.XML", {{"N", 4}}), nullptr);
  EXPECT_EQ(manager.FindCompiledVariant("GEN.XML", {}), nullptr);
}

// Each AddObserver counts, so the first round calls a twice and b once. One RemoveObserver takes
// out both entries of a: the second round leaves a at 2 and brings b to 2.
TEST(EffectManager, ObserversAreNotifiedInOrderAsOftenAsTheyWereAdded) {
  MemoryStorage storage;
  EffectManager manager(&storage);
  RecordingObserver a, b;
  manager.AddObserver(&a);
  manager.AddObserver(&b);
  manager.AddObserver(&a);
  auto effect = std::make_shared<Effect>();
  effect->SetName("E");
  // The observers read the first technique's name, so the effect needs one.
  effect->m_Techniques.emplace_back();
  effect->m_Techniques[0].SetTechniqueName("T");
  manager.NotifyObservers(effect);
  EXPECT_EQ(a.m_Seen.size(), 2u);
  EXPECT_EQ(b.m_Seen.size(), 1u);
  manager.RemoveObserver(&a);
  manager.NotifyObservers(effect);
  EXPECT_EQ(a.m_Seen.size(), 2u);
  EXPECT_EQ(b.m_Seen.size(), 2u);
  manager.RemoveObserver(&b);
}

// Notification must stand a list that changes under it. The first observer removes itself and the
// second, which must then not be called although it was registered when the round began.
TEST(EffectManager, AnObserverMayRemoveItselfOrOthersWhileNotified) {
  MemoryStorage storage;
  EffectManager manager(&storage);
  struct Leaving : EffectUpdateObserver {
    EffectManager* m_pManager;
    EffectUpdateObserver* m_pOther = nullptr;
    int m_nCalls = 0;
    void OnEffectUpdate(const std::weak_ptr<Effect>&) override {
      ++m_nCalls;
      m_pManager->RemoveObserver(this);
      if (m_pOther) m_pManager->RemoveObserver(m_pOther);
    }
  };
  Leaving first, second;
  first.m_pManager = second.m_pManager = &manager;
  first.m_pOther = &second;
  manager.AddObserver(&first);
  manager.AddObserver(&second);
  // An empty pointer will do, as these observers do not look at the effect.
  manager.NotifyObservers(std::weak_ptr<Effect>());
  EXPECT_EQ(first.m_nCalls, 1);
  EXPECT_EQ(second.m_nCalls, 0);
  EXPECT_EQ(manager.GetObserverCount(), 0u);
}

TEST(EffectManager, AReloadRecompilesTheFileAndTellsTheObservers) {
  MemoryStorage storage;
  storage.Set("A.XML", MetaEffect("A", {"Diffuse"}, "Before"));
  storage.Set("B.XML", MetaEffect("B", {"Diffuse"}, "Kept"));
  EffectManager manager(&storage);
  RecordingObserver observer;
  manager.AddObserver(&observer);
  ASSERT_EQ(manager.Find({"Diffuse"}, "A")->m_Techniques.at(0).GetTechniqueName(), "Before");
  Effect* pB = manager.Find({"Diffuse"}, "B");
  // A weak pointer watches the old effect without keeping it alive, so the test can tell whether
  // the reload lets go of it.
  std::weak_ptr<Effect> before = manager.GetIndex()[0]->m_pEffect;
  manager.AddCompiledVariant("A.XML", {}, *manager.Find({"Diffuse"}, "A"));
  manager.AddCompiledVariant("B.XML", {}, *pB);

  // The maps change along with the technique, so the reload has to renew the conditions used for
  // lookups too. Diffuse alone no longer finds A.
  storage.Set("A.XML", MetaEffect("A", {"Diffuse", "Light"}, "After"));
  EXPECT_TRUE(manager.ReloadEffectFile("A.XML"));
  EXPECT_EQ(observer.m_Seen, std::vector<std::string>{"A/After"});
  // Pointers that Find gave for this file before the reload are now dangling; callers have to look
  // it up again.
  EXPECT_TRUE(before.expired()) << "the old meta-effect is gone";
  EXPECT_EQ(manager.Find({"Diffuse"}, "A"), nullptr);
  EXPECT_EQ(manager.Find({"Diffuse", "Light"}, "A")->m_Techniques.at(0).GetTechniqueName(), "After");
  // Only the reloaded file loses its variants; the one of B and B's own effect stay as they were.
  EXPECT_EQ(manager.FindCompiledVariant("A.XML", {}), nullptr);
  EXPECT_NE(manager.FindCompiledVariant("B.XML", {}), nullptr);
  EXPECT_EQ(manager.Find({"Diffuse"}, "B"), pB);
  // A name that is not in the index is refused.
  EXPECT_FALSE(manager.ReloadEffectFile("C.XML"));

  manager.ReloadEffectFiles();
  // One notification from the single reload and one for each of the two files now make 3.
  EXPECT_EQ(observer.m_Seen.size(), 3u);
  EXPECT_EQ(storage.m_nOpen, 2) << "one open file per index entry";
  manager.RemoveObserver(&observer);
}

TEST(EffectManager, TheInstanceIndexesTheProgramsResourcesAndComesBackFreshAfterItsDeletion) {
  // An earlier test may have left an instance, and this one has to start without any.
  EffectManager::DeleteInstance();
  EXPECT_FALSE(EffectManager::HasInstance());
  EffectManager* pFirst = EffectManager::GetInstance();
  // FindInstance returns an existing manager or null and, unlike GetInstance, never makes one.
  EXPECT_EQ(EffectManager::FindInstance(), pFirst);
  Effect* pEffect = pFirst->Find({"Diffuse"}, "Resource.*");
  ASSERT_NE(pEffect, nullptr);
  EXPECT_EQ(pEffect->GetName(), "ResourceDiffuse");
  EXPECT_TRUE(pFirst->IsIndexed());

  {
    RecordingObserver observer;
    pFirst->AddObserver(&observer);
    // The manager goes while the observer is still registered, as can happen at shutdown.
    EffectManager::DeleteInstance();
    EXPECT_EQ(EffectManager::FindInstance(), nullptr);
  }  // the observer's destructor must not build a manager during shutdown
  EXPECT_FALSE(EffectManager::HasInstance());

  EffectManager* pSecond = EffectManager::GetInstance();
  // The new manager has neither the old index nor the old observer.
  EXPECT_FALSE(pSecond->IsIndexed());
  EXPECT_TRUE(pSecond->GetIndex().empty());
  EXPECT_EQ(pSecond->GetObserverCount(), 0u);
  EffectManager::DeleteInstance();
}

// The manager's Lua state resolves require through its storage, here the program's resources, so a
// block can use a module kept beside the effects.
TEST(EffectManager, ModulesComeFromTheManagersStorage) {
  EffectManager::DeleteInstance();
  EffectManager* pManager = EffectManager::GetInstance();
  CLuaMetaText text;
  // The state is set before the text is evaluated, since require has to run in the manager's state
  // to find Helper.
  text.SetLuaState(pManager->GetLuaState());
  text.SetSource("<lua>require('Helper') print(Helper(2))</lua>");
  text.Split();
  text.Update({});
  EXPECT_EQ(text.GetResultText(), "<Name>Helper2</Name>");
  EffectManager::DeleteInstance();
}
