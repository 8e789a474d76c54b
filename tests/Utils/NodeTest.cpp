// The settings tree: paths, loading registry text (good and bad), saving, and a tree written by
// one process read back by another.
#include <gtest/gtest.h>

#include <cmath>

#include "Utils/CLogFile.h"
#include "Utils/Node.h"
#include "Windows/RegistryStore.h"
#include "Windows/Windows.h"
#include "common/TestSupport.h"

namespace {

// GetEntry builds what is missing along the path: "Display" becomes a subtree and "Width" an
// undefined leaf inside it. Exists compares the type exactly, so the new leaf is found as
// undefined but not as an integer.
TEST(Node, LookupCreatesSubtreesAndUndefinedEntries) {
  Node n;
  Node::Entry& e = n.GetEntry("Display/Width");
  EXPECT_EQ(e.m_iType, Node::TYPE_UNDEFINED);
  EXPECT_TRUE(n.Exists("Display", Node::TYPE_SUBTREE));
  EXPECT_TRUE(n.Exists("Display/Width", Node::TYPE_UNDEFINED));
  EXPECT_FALSE(n.Exists("Display/Width", Node::TYPE_INT));
  EXPECT_FALSE(n.Exists("Other", Node::TYPE_SUBTREE));
  // A repeated lookup must return the same object, not a replacement, or a write through the first
  // reference would be lost.
  EXPECT_EQ(&n.GetEntry("Display/Width"), &e);
}

// An entry that holds a value cannot have children. GetEntry reports this by throwing, while
// Exists answers the same path with a plain false.
TEST(Node, PathThroughAValueThrowsKeyNotFound) {
  Node n;
  n.GetEntry("Width") = Node::Entry(1280);
  EXPECT_THROW(n.GetEntry("Width/Sub"), Node::KeyNotFound);
  EXPECT_FALSE(n.Exists("Width/Sub", Node::TYPE_UNDEFINED));
}

TEST(Node, GetEntryOrFallsBackForUndefinedEntries) {
  Node n;
  n.GetEntry("Width") = Node::Entry(1024);
  // "Width2" has no value yet, so the reference returned is the fallback's entry. The lookup still
  // leaves an undefined "Width2" in the tree, and once that gets a value of its own, 800, it wins
  // over the fallback's 1024.
  Node::Entry& e = n.GetEntryOr("Width2", "Width");
  EXPECT_EQ(e.m_iValue, 1024);
  EXPECT_TRUE(n.Exists("Width2", Node::TYPE_UNDEFINED));
  n.GetEntry("Width2") = Node::Entry(800);
  EXPECT_EQ(n.GetEntryOr("Width2", "Width").m_iValue, 800);
}

// Constructing an entry fills the other numeric form too: 2.75 is cut to 2, not rounded, and a
// string is parsed as a number, giving 0 when it holds none. The reverse does not hold, since an
// integer entry yields an empty string.
TEST(Node, EntriesHoldTheirValueInEveryNumericForm) {
  EXPECT_EQ(Node::Entry(2.75f).m_iValue, 2);
  EXPECT_EQ(Node::Entry(7).m_fValue, 7.0f);
  EXPECT_EQ(Node::Entry(std::string("1280")).m_iValue, 1280);
  EXPECT_EQ(Node::Entry(std::string("0.5")).m_fValue, 0.5f);
  EXPECT_EQ(Node::Entry(std::string("text")).m_iValue, 0);
  EXPECT_EQ(Node::Entry(std::string("s")).GetString(), "s");
  EXPECT_EQ(Node::Entry(5).GetString(), "");
}

// The value sits one level down because subtrees are reached through a pointer. If a copy shared
// that pointer, writing 2 through b would also change a.
TEST(Node, CopiesAreDeep) {
  Node a;
  a.GetEntry("K/V") = Node::Entry(1);
  Node b = a;
  b.GetEntry("K/V") = Node::Entry(2);
  EXPECT_EQ(a.GetEntry("K/V").m_iValue, 1);
  EXPECT_EQ(b.GetEntry("K/V").m_iValue, 2);
}

// Each test works under a key named after itself, so values stored by one test do not appear in
// another's tree. The raw setters write through the open handle, while the tree loads the same key
// by its path.
class NodeRegistry : public testing::Test {
 protected:
  void SetUp() override {
    m_path = std::string("Software\\HmNodeTest\\") + testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // A test that stops at a failed assertion may leave the simulated registry failure switched
    // on. It is cleared first, so that closing the key and the tests that follow see a working
    // registry.
    Platform::Registry::SetFailure(0);
    if (m_key) RegCloseKey(m_key);
  }
  // Stores exactly the bytes given and adds no terminator, so each row decides whether its text
  // ends in a zero.
  void SetRaw(const char* name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetValueExA(m_key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  // Adds the one zero that counts as part of the stored size of a REG_SZ value.
  void SetText(const char* name, const std::string& text) { SetRaw(name, REG_SZ, text + std::string(1, '\0')); }
  std::string m_path;
  HKEY m_key = nullptr;
};

// A setting is a type digit, a colon, a blank and the text: 1 for float, 2 for integer, 3 for
// string. "2: 1280" therefore loads as the integer 1280, whereas "2:5" lacks the blank and is
// skipped. A string value ends at the first tab, so "before\tafter" loads as "before".
TEST_F(NodeRegistry, LoadsTypedValuesAndSkipsOthers) {
  struct Case {
    const char* name;
    std::string data;
    int type;  // expected entry type, -1: not loaded
    float f;
    int i;
    const char* s;
  } cases[] = {
      {"Int", std::string("2: 1280", 8), Node::TYPE_INT, 1280.0f, 1280, ""},
      {"Float", std::string("1: 0.500000", 12), Node::TYPE_FLOAT, 0.5f, 0, ""},
      {"EmptyString", std::string("3: ", 4), Node::TYPE_STRING, 0, 0, ""},
      {"String", std::string("3: hello world", 15), Node::TYPE_STRING, 0, 0, "hello world"},
      {"Tabbed", std::string("3: before\tafter", 16), Node::TYPE_STRING, 0, 0, "before"},
      {"NoZero", std::string("2: 42"), Node::TYPE_INT, 42.0f, 42, ""},  // stored without terminator
      {"NegInt", std::string("2: -7", 6), Node::TYPE_INT, -7.0f, -7, ""},
      {"Type7", std::string("7: 1", 5), -1, 0, 0, ""},
      {"NoPrefix", std::string("1280", 5), -1, 0, 0, ""},
      {"NoBlank", std::string("2:5", 4), -1, 0, 0, ""},
      {"Short", std::string("2", 1), -1, 0, 0, ""},
      {"Empty", std::string(), -1, 0, 0, ""},
  };
  for (const Case& c : cases) SetRaw(c.name, REG_SZ, c.data);
  SetRaw("Binary", REG_BINARY, std::string("2: 9", 4));  // values of any type are read the same way
  Node n;
  ASSERT_TRUE(n.LoadKey(HKEY_CURRENT_USER, m_path));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.type < 0) {
      // The types are asked for one by one because Exists matches a single type. The value must be
      // absent under all four, which also rules out an undefined entry left behind by the load.
      EXPECT_FALSE(n.Exists(c.name, Node::TYPE_UNDEFINED) || n.Exists(c.name, Node::TYPE_INT) ||
                   n.Exists(c.name, Node::TYPE_FLOAT) || n.Exists(c.name, Node::TYPE_STRING));
      continue;
    }
    Node::Entry& e = n.GetEntry(c.name);
    EXPECT_EQ(e.m_iType, c.type);
    if (c.type == Node::TYPE_INT) {
      EXPECT_EQ(e.m_iValue, c.i);
    } else if (c.type == Node::TYPE_FLOAT) {
      EXPECT_EQ(e.m_fValue, c.f);
    } else {
      EXPECT_EQ(e.GetString(), c.s);
    }
  }
  EXPECT_EQ(n.GetEntry("Binary").m_iValue, 9);
}

// One unreadable number does not fail the load: LoadKey still returns true, the good value
// arrives, and the bad ones leave the defaults 640 and 1.5 in place.
TEST_F(NodeRegistry, UnparsableNumbersKeepTheDefaultAndAreLogged) {
  SetText("Good", "2: 5");
  SetText("BadInt", "2: abc");
  SetText("BadFloat", "1: x1.0");
  Node n;
  n.GetEntry("BadInt") = Node::Entry(640);
  n.GetEntry("BadFloat") = Node::Entry(1.5f);
  ASSERT_TRUE(n.LoadKey(HKEY_CURRENT_USER, m_path));
  EXPECT_EQ(n.GetEntry("Good").m_iValue, 5);
  EXPECT_EQ(n.GetEntry("BadInt").m_iValue, 640);
  EXPECT_EQ(n.GetEntry("BadFloat").m_fValue, 1.5f);
  EXPECT_NE(g_Log.GetText().find("Can't parse setting \"BadInt\""), std::string::npos);
}

// Every value meant as a setting that the tree refuses or reads otherwise than written is
// logged with its name and why; the product's plain strings under the key are not settings.
TEST_F(NodeRegistry, RefusedOrRepairedSettingsAreLogged) {
  // The byte counts in the messages include the prefix: 3 + 3000 = 3003. "2: 080" is refused,
  // while "2: 0x10" is accepted as 16 but logged because it reads otherwise than written. The
  // trailing blank in "2: 1 " is accepted without a message.
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
    int loaded;         // the integer read, -1: refused (the previous value 7 stays)
    const char* logged;  // the log line's text after the name, "" for none
  } cases[] = {
      {"GammaControl", REG_SZ, std::string("75", 3), -1, " (75) has no type \"1: \", \"2: \" or \"3: \"; ignored."},
      {"SoundsVolumePercentage", REG_SZ, std::string("9: 75", 6), -1, " (9: 75) has no type"},
      {"ModeWidth", REG_DWORD, std::string("\x00\x04\x00\x00", 4), -1, " (4 bytes of REG_DWORD data) has no type"},
      {"ModeHeight", REG_BINARY, std::string("\x01\x02\x03", 3), -1, " (3 bytes of binary data) has no type"},
      {"MusicVolumePercentage", REG_SZ, "2: " + std::string(3000, '5'), -1,
       " (3003 bytes) is longer than the 2048 bytes a setting may hold; ignored."},
      {"Odd", REG_SZ, "3: " + std::string(3000, 'x'), -1, " (3003 bytes) is longer than"},
      {"ShowFPS", REG_SZ, std::string("2: 75abc", 9), -1, "\" (\"2: 75abc\"); keeping its previous value."},
      {"CurMonitor", REG_SZ, std::string("2: 080", 7), -1, "\" (\"2: 080\"); keeping its previous value."},
      {"ModeFormat", REG_SZ, std::string("2: 0x10", 8), 16, " (0x10) is read as 16."},
      {"WidescreenMode", REG_SZ, std::string("2: 1 ", 6), 1, ""},
      {"ShowPeople", REG_SZ, std::string("2: 1", 5), 1, ""},
      {"PlayList", REG_SZ, std::string(3000, 'p'), -1, ""},
      {"CrashReportLog", REG_SZ, "/home/u/.local/state/hollowmere/Hollowmere.log", -1, ""},
  };
  for (const Case& c : cases) SetRaw(c.name, c.type, c.data);
  Node n;
  // The preset integer 7 shows what happened to each value: a refused one still reads 7, a loaded
  // one reads its own number.
  for (const Case& c : cases) n.GetEntry(c.name) = Node::Entry(7);
  // The log is global and already holds text from earlier tests. Remembering its length limits the
  // search to what this load adds.
  const size_t before = g_Log.GetText().size();
  ASSERT_TRUE(n.LoadKey(HKEY_CURRENT_USER, m_path));
  const std::string log = g_Log.GetText().substr(before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Node::Entry& e = n.GetEntry(c.name);
    EXPECT_EQ(e.m_iType, Node::TYPE_INT);
    EXPECT_EQ(e.m_iValue, c.loaded < 0 ? 7 : c.loaded);
    // The two kinds of message are matched differently. Here the closing quote is left off because
    // the expected text of the parse rows begins with it, while the other form closes the name
    // itself.
    const std::string parse = std::string("Can't parse setting \"") + c.name;
    const std::string named = std::string("Setting \"") + c.name + "\"";
    const bool said = log.find(named) != std::string::npos || log.find(parse) != std::string::npos;
    // Rows with no expected text require that neither kind of message names the value.
    if (!*c.logged) {
      EXPECT_FALSE(said) << log;
      continue;
    }
    EXPECT_TRUE(log.find(named + c.logged) != std::string::npos || log.find(parse + c.logged) != std::string::npos)
        << log;
  }
}

// The two lengths lie on either side of the 2048-byte limit. With prefix and terminator the long
// value takes 3 + 3000 + 1 = 3004 bytes and is skipped, keeping the default; the other takes 2004
// and is loaded whole.
TEST_F(NodeRegistry, OverlongValuesAreIgnored) {
  SetText("Long", "3: " + std::string(3000, 'x'));
  SetText("Fits", "3: " + std::string(2000, 'y'));
  Node n;
  n.GetEntry("Long") = Node::Entry(std::string("default"));
  ASSERT_TRUE(n.LoadKey(HKEY_CURRENT_USER, m_path));
  EXPECT_EQ(n.GetEntry("Long").GetString(), "default");
  EXPECT_EQ(n.GetEntry("Fits").GetString(), std::string(2000, 'y'));
}

// The type in the registry wins over the type of the default, so the integer 800 becomes a string.
// Code that reads the integer field still works, because the string "1280" is parsed into it.
TEST_F(NodeRegistry, StoredTypeReplacesTheDefaultButNumbersStayReadable) {
  SetText("Width", "3: 1280");
  Node n;
  n.GetEntry("Width") = Node::Entry(800);
  ASSERT_TRUE(n.LoadKey(HKEY_CURRENT_USER, m_path));
  EXPECT_EQ(n.GetEntry("Width").m_iType, Node::TYPE_STRING);
  EXPECT_EQ(n.GetEntry("Width").m_iValue, 1280);
}

TEST_F(NodeRegistry, SubkeysReplaceValuesButValuesNeverReplaceSubtrees) {
  HKEY sub;
  ASSERT_EQ(RegCreateKeyExA(m_key, "Display", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  // Eight bytes are the seven characters of "2: 1024" and the terminator.
  ASSERT_EQ(RegSetValueExA(sub, "Width", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 1024"), 8), ERROR_SUCCESS);
  RegCloseKey(sub);
  SetText("Display", "2: 5");  // a value beside the subkey of the same name
  Node n;
  // "Display" starts as an integer and must end as a subtree, because the registry has a subkey of
  // that name, even with a value "2: 5" beside it. "Sound" is the opposite case: it is already a
  // subtree, so the stored value "2: 1" must not displace it.
  n.GetEntry("Display") = Node::Entry(3);
  n.GetEntry("Sound/Volume") = Node::Entry(0.5f);
  SetText("Sound", "2: 1");  // a user-written value where the tree has a subtree
  ASSERT_TRUE(n.LoadKey(HKEY_CURRENT_USER, m_path));
  ASSERT_TRUE(n.Exists("Display", Node::TYPE_SUBTREE));
  EXPECT_EQ(n.GetEntry("Display/Width").m_iValue, 1024);
  ASSERT_TRUE(n.Exists("Sound", Node::TYPE_SUBTREE));
  // Had the value replaced the subtree, this lookup would pass through an integer entry and throw
  // KeyNotFound, hence the check for no exception around the comparison.
  EXPECT_NO_THROW(EXPECT_EQ(n.GetEntry("Sound/Volume").m_fValue, 0.5f));
}

// A load that returns false must leave the tree as it was, whether the key is missing or the
// registry reports an error.
TEST_F(NodeRegistry, MissingKeyOrFailingRegistryChangesNothing) {
  Node n;
  n.GetEntry("Keep") = Node::Entry(1);
  EXPECT_FALSE(n.LoadKey(HKEY_CURRENT_USER, m_path + "\\Missing"));
  SetText("Keep", "2: 2");
  // The stored value is already 2, so "Keep" staying at 1 shows that nothing was taken over. The
  // same load gives 2 once the failure is cleared, which proves that the simulated error alone
  // made the difference.
  Platform::Registry::SetFailure(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(n.LoadKey(HKEY_CURRENT_USER, m_path));
  Platform::Registry::SetFailure(0);
  EXPECT_EQ(n.GetEntry("Keep").m_iValue, 1);
  EXPECT_TRUE(n.LoadKey(HKEY_CURRENT_USER, m_path));
  EXPECT_EQ(n.GetEntry("Keep").m_iValue, 2);
}

// The values are chosen to strain the stored text. With six fixed decimals 1.0e-7 would become
// 0.000000 and 0.1234567 would become 0.123457, so both need more digits to survive. A byte
// outside ASCII, an empty string, backslashes, a blank in a name and numeric subkey names cover
// the rest. Callers erase "Undefined" before comparing, since such entries are not stored.
void FillSample(Node& n) {
  n.GetEntry("Width") = Node::Entry(1920);
  n.GetEntry("Negative") = Node::Entry(-42);
  n.GetEntry("Gamma") = Node::Entry(1.25f);
  n.GetEntry("Tiny") = Node::Entry(1.0e-7f);
  n.GetEntry("Precise") = Node::Entry(0.1234567f);
  n.GetEntry("Name") = Node::Entry(std::string("Hollowmere \xE4 1"));
  n.GetEntry("Empty") = Node::Entry(std::string());
  n.GetEntry("Monitors/0/Enabled") = Node::Entry(1);
  n.GetEntry("Monitors/1/Scale") = Node::Entry(0.75f);
  n.GetEntry("Playlist/Track 1") = Node::Entry(std::string("C:\\Music\\a.ogg"));
  n.GetEntry("Undefined");
}

// Equal sizes plus finding each name of a in b mean that the two levels hold the same names.
// Subtrees are compared by recursion, and the growing path in the messages tells where a
// difference lies.
void ExpectSameTree(Node& a, Node& b, const std::string& at) {
  ASSERT_EQ(a.m_Entries.size(), b.m_Entries.size()) << at;
  for (auto& kv : a.m_Entries) {
    auto it = b.m_Entries.find(kv.first);
    ASSERT_NE(it, b.m_Entries.end()) << at << kv.first;
    const Node::Entry& x = kv.second;
    const Node::Entry& y = it->second;
    EXPECT_EQ(x.m_iType, y.m_iType) << at << kv.first;
    if (x.m_iType == Node::TYPE_SUBTREE) {
      ExpectSameTree(*x.m_pSubtree, *y.m_pSubtree, at + kv.first + "/");
    } else {
      // The floats are compared exactly, so a digit lost in the stored text shows up here. Both
      // numeric forms and the string are checked whatever the entry's type.
      EXPECT_EQ(x.m_iValue, y.m_iValue) << at << kv.first;
      EXPECT_EQ(x.m_fValue, y.m_fValue) << at << kv.first;
      EXPECT_EQ(x.m_sValue, y.m_sValue) << at << kv.first;
    }
  }
}

// Started through RunChild with the registry key as its only argument. The result of SaveKey
// becomes the exit code, 0 for success, which is what the parent checks.
HM_CHILD(node_save) {
  Node n;
  FillSample(n);
  n.m_Entries.erase("Undefined");
  return n.SaveKey(HKEY_CURRENT_USER, args.at(0)) ? 0 : 1;
}

// Exit code 2 means that the tree could not be loaded, 1 that it differs from the sample and 0
// that it is the same. The comparison only records its failures, so HasFailure is needed to turn
// them into an exit code.
HM_CHILD(node_compare) {
  Node expected;
  FillSample(expected);
  expected.m_Entries.erase("Undefined");
  Node loaded;
  if (!loaded.LoadKey(HKEY_CURRENT_USER, args.at(0))) return 2;
  ExpectSameTree(expected, loaded, "/");
  return testing::Test::HasFailure() ? 1 : 0;
}

// The saving child has ended before anything is read, so the tree can only come from what it left
// in the registry, not from memory shared with the reader.
TEST(NodeAcrossProcesses, TreeSavedByOneProcessIsReadBackIdenticallyByAnother) {
  const std::string key = "Software\\HmNodeTest\\Shared";
  ASSERT_EQ(hmtest::RunChild("node_save", {key}), 0);
  // Read back here and in a third process.
  Node expected, loaded;
  FillSample(expected);
  expected.m_Entries.erase("Undefined");
  ASSERT_TRUE(loaded.LoadKey(HKEY_CURRENT_USER, key));
  ExpectSameTree(expected, loaded, "/");
  EXPECT_EQ(hmtest::RunChild("node_compare", {key}), 0);
  // The stored text is the documented format.
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  char buf[64];
  DWORD size = sizeof(buf), type = 0;
  ASSERT_EQ(RegQueryValueExA(k, "Width", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(buf, "2: 1920");
  // The first query overwrote size with the length of "2: 1920". Without the reset, the longer "1:
  // 1.250000" would not fit the size passed in, and the call would fail.
  size = sizeof(buf);
  ASSERT_EQ(RegQueryValueExA(k, "Gamma", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "1: 1.250000");
  RegCloseKey(k);
}

// Undefined leaves come into being by mere lookup, and saving drops them without failing. Their
// parent is still written: "Sub" returns as an empty subtree.
TEST(NodeAcrossProcesses, UndefinedEntriesAreNotStored) {
  const std::string key = "Software\\HmNodeTest\\Undefined";
  Node n;
  n.GetEntry("Nothing");
  n.GetEntry("Sub/Nothing");
  ASSERT_TRUE(n.SaveKey(HKEY_CURRENT_USER, key));
  Node back;
  ASSERT_TRUE(back.LoadKey(HKEY_CURRENT_USER, key));
  EXPECT_FALSE(back.Exists("Nothing", Node::TYPE_UNDEFINED));
  EXPECT_TRUE(back.Exists("Sub", Node::TYPE_SUBTREE));
  EXPECT_FALSE(back.Exists("Sub/Nothing", Node::TYPE_UNDEFINED));
}

}  // namespace
