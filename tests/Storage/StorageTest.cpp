// The storage layer: search order over resources and folders, names and patterns, file bounds,
// and files that outlive the removal of their storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "Storage/CDiskStorage.h"
#include "Storage/CMainStorage.h"
#include "Storage/CResourceStorage.h"
#include "Utils/CLogFile.h"
#include "common/TestSupport.h"

namespace {

using namespace Storage;

// Reads the whole file from its start, wherever the position was, and leaves the position at the
// end. Read must report 1, its answer for a complete read; an empty file is not read at all.
std::string ReadAll(IStorageFile* f) {
  std::string s(static_cast<size_t>(f->GetSize()), '\0');
  f->Seek(0);
  if (!s.empty()) {
    EXPECT_EQ(f->Read(&s[0], static_cast<int>(s.size())), 1);
  }
  return s;
}

// Lets a test compare names without relying on the order in which a storage lists them. The sort
// is by bytes, so "B.DDS" comes before "a.dds".
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Gives a test its own temporary folder and a disk storage over it. The main storage is global and
// outlives the test, while m_disk dies with the fixture, so TearDown must unregister it or the
// main storage would keep a dangling pointer. Tests that never added it rely on RemoveStorage
// ignoring an unknown storage.
class Folder : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = hmtest::MakeTempDir("disk");
    m_disk.SetPath(m_dir);
  }
  void TearDown() override { GetMainStorage()->RemoveStorage(&m_disk); }
  std::string Put(const std::string& name, const std::string& bytes) { return hmtest::WriteFile(m_dir + "/" + name, bytes); }
  std::string m_dir;
  CDiskStorage m_disk;
};

TEST_F(Folder, FrontFolderOverridesResourcesAndBackFolderOnlyAddsNames) {
  Put("SHARED.TXT", "from disk");
  Put("extra.txt", "only on disk");
  CMainStorage* main = GetMainStorage();
  // With front true the disk is asked before the resources, with false after them. SHARED.TXT is
  // in both and shows who wins; extra.txt is on disk alone and opens either way.
  for (bool front : {true, false}) {
    main->AddStorage(&m_disk, front);
    IStorageFile* f = main->Open("SHARED.TXT");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), front ? "from disk" : "from resource");
    main->Close(f);
    f = main->Open("extra.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "only on disk");
    main->Close(f);
    main->RemoveStorage(&m_disk);
  }
  EXPECT_EQ(main->Open("extra.txt"), nullptr);
}

// Patterns are regular expressions that must cover the whole name: "LEAVES" finds nothing, while
// "leaves\.TXT" matches in spite of the different case.
TEST(Resources, NamesAndPatternsIgnoreCaseAndMatchWholeNames) {
  CMainStorage* main = GetMainStorage();
  IStorageFile* f = main->Open("leaves.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "oak\r\nbirch\r\n");
  main->Close(f);
  std::vector<std::string> names;
  EXPECT_TRUE(main->Find(".*\\.xml", &names));
  // Only what Open can open: RCDATA, not the tuning file or the HTML page of other types.
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"SKY.XML", "WATER.XML"}));
  names.clear();
  EXPECT_FALSE(main->Find("LEAVES", &names));
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(main->Find("leaves\\.TXT"));
  // A pattern past the matcher's bounds (a script's module name) is refused, not recursed into.
  const size_t mark = g_Log.GetText().size();
  // Both patterns exceed the limit of 512 characters, the second with 40000 nested parentheses.
  // They have to be turned down by length before a recursive matcher could exhaust the stack.
  EXPECT_FALSE(main->Find(std::string(200000, 'm')));
  EXPECT_FALSE(main->Find(std::string(20000, '(') + std::string(20000, ')')));
  EXPECT_NE(g_Log.GetText().find("Bad file pattern \"mmm", mark), std::string::npos);
  EXPECT_NE(g_Log.GetText().find("(longer than 512 characters)", mark), std::string::npos);
  EXPECT_EQ(main->Open("TUNING.XML"), nullptr);
  for (const std::string& n : {std::string("SKY.XML"), std::string("WATER.XML")}) {
    IStorageFile* x = main->Open(n);
    EXPECT_NE(x, nullptr) << n;
    main->Close(x);
  }
}

TEST(Resources, NumberedResourcesAreListedAsTheyOpen) {
  CResourceStorage res;
  std::vector<std::string> names;
  // A resource with a number instead of a name is listed as "#" and the number, and that same
  // string must open it.
  EXPECT_TRUE(res.Find("#\\d+", &names));
  EXPECT_EQ(names, std::vector<std::string>{"#200"});
  IStorageFile* f = res.Open(names[0]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadAll(f), "0123456789");
  res.Close(f);
  // Resources carry no file time and report 0, the same answer as for a missing file.
  EXPECT_EQ(res.GetFileTime("DIGITS.BIN"), 0);
}

TEST(Resources, ReadsAndDataStayInsideTheResource) {
  CResourceStorage res;
  IStorageFile* f = res.Open("DIGITS.BIN");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->GetSize(), 10);
  char buf[16];
  // The filler shows how far a read wrote: after the short read below, the fifth byte must still
  // be '#'.
  std::memset(buf, '#', sizeof(buf));
  f->Seek(6);
  // A read past the end reports 0 yet still copies the 4 bytes that remain and moves the position
  // to the end, so a caller cannot take 0 to mean that nothing happened.
  EXPECT_EQ(f->Read(buf, 8), 0);  // only 4 bytes are there
  EXPECT_EQ(std::string(buf, 5), "6789#");
  EXPECT_EQ(f->Tell(), 10);
  EXPECT_EQ(f->Read(buf, 1), 0);
  f->Seek(0);
  // GetData hands out bytes from the current position without moving it, unlike Read.
  const char* all = static_cast<const char*>(f->GetData(10));
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(std::string(all, 10), "0123456789");
  EXPECT_EQ(f->Tell(), 0);
  f->Seek(4);
  EXPECT_EQ(std::string(static_cast<const char*>(f->GetData(6)), 6), "456789");
  // From position 4 just 6 of the 10 bytes remain, so 7 is refused as a whole instead of being
  // shortened.
  EXPECT_EQ(f->GetData(7), nullptr);
  EXPECT_EQ(f->GetData(-1), nullptr);
  // Offset 10 is the end; after a seek to 11 even a request for zero bytes gets null.
  f->Seek(11);
  EXPECT_EQ(f->GetData(0), nullptr);
  // A negative seek ends up at the start.
  f->Seek(-5);
  EXPECT_EQ(f->Tell(), 0);
  EXPECT_EQ(f->Read(buf, -1), 0);
  res.Close(f);

  IStorageFile* e = res.Open("EMPTY.BIN");
  // An empty resource still opens, so a null file means "not found" and not "no content".
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetSize(), 0);
  EXPECT_EQ(e->Read(buf, 1), 0);
  res.Close(e);
}

TEST_F(Folder, DiskFileDataIsFreshEachTimeAndNeverShort) {
  Put("data.bin", "abcdef");
  IStorageFile* f = m_disk.Open("data.bin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetSize(), 6);
  f->Seek(2);
  const void* a = f->GetData(3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(a), 3), "cde");
  EXPECT_EQ(f->Tell(), 2);
  // The second, longer request must not be served from the 3 bytes fetched before. The first
  // pointer is not used again after this call.
  const void* b = f->GetData(4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(b), 4), "cdef");
  EXPECT_EQ(f->GetData(5), nullptr);  // only 4 bytes from position 2
  EXPECT_EQ(f->Tell(), 2);
  char buf[8];
  EXPECT_EQ(f->Read(buf, 5), 0);
  f->ReleaseData();
  m_disk.Close(f);
}

TEST_F(Folder, NamesMustStayInsideTheFolder) {
  std::string parent = std::filesystem::path(m_dir).parent_path().string();
  // This file really exists, so a failed open below comes from the name being refused and not from
  // a missing file.
  hmtest::WriteFile(parent + "/outside.txt", "secret");
  Put("sub/inside.txt", "fine");
  struct Case {
    const char* name;
    // Both slashes separate folders. "sub/../../outside.txt" starts inside but climbs one level
    // more than it went down; absolute paths, drive letters and wildcards are refused as well.
    bool opens;
  } cases[] = {
      {"sub\\inside.txt", true}, {"sub/inside.txt", true},    {"../outside.txt", false},
      {"..\\outside.txt", false}, {"sub/../../outside.txt", false}, {"/etc/passwd", false},
      {"C:\\x.txt", false},       {"", false},                 {"*.txt", false},
  };
  for (const Case& c : cases) {
    IStorageFile* f = m_disk.Open(c.name);
    EXPECT_EQ(f != nullptr, c.opens) << c.name;
    if (f) m_disk.Close(f);
  }
  // A name outside the folder gives 0, so the time does not reveal that the file is there.
  EXPECT_EQ(m_disk.GetFileTime("../outside.txt"), 0);
}

TEST_F(Folder, FindReportsWhetherAnythingMatched) {
  Put("a.dds", "1");
  Put("B.DDS", "2");
  Put("c.txt", "3");
  std::vector<std::string> names;
  EXPECT_TRUE(m_disk.Find(".*\\.dds", &names));
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"B.DDS", "a.dds"}));
  // The list of names is optional; without it Find just answers whether something matched.
  EXPECT_TRUE(m_disk.Find("c\\.txt"));
  names.clear();
  EXPECT_FALSE(m_disk.Find(".*\\.png", &names));
  EXPECT_FALSE(m_disk.Find(".*\\.png"));
  EXPECT_TRUE(names.empty());
  size_t mark = g_Log.GetText().size();
  // An invalid expression is logged and counts as no match; it must not throw out of Find.
  EXPECT_FALSE(m_disk.Find("([", &names));
  EXPECT_NE(g_Log.GetText().substr(mark).find("Bad file pattern"), std::string::npos);

  // A folder that does not exist acts like an empty one.
  CDiskStorage missing;
  missing.SetPath(m_dir + "/no-such-folder");
  EXPECT_FALSE(missing.Find(".*", &names));
  EXPECT_EQ(missing.Open("a.dds"), nullptr);
}

TEST_F(Folder, FileTimeIsOfTheNameInTheFolder) {
  std::string path = Put("dated.txt", "x");
  // 400 days back, so the result cannot be confused with the time at which the file was created.
  auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  std::filesystem::last_write_time(path, when);
  // The file clock and the system clock may count from different epochs, so the time is carried
  // over by its distance from now. The two readings of now are not simultaneous and the result is
  // cut to whole seconds, hence the tolerance of 2 seconds.
  auto sys = std::chrono::time_point_cast<std::chrono::seconds>(
      when - std::filesystem::file_time_type::clock::now() + std::chrono::system_clock::now());
  int64_t expected = sys.time_since_epoch().count();
  EXPECT_NEAR(static_cast<double>(m_disk.GetFileTime("dated.txt")), static_cast<double>(expected), 2.0);
  EXPECT_EQ(m_disk.GetFileTime("missing.txt"), 0);
  CMainStorage* main = GetMainStorage();
  main->AddStorage(&m_disk);
  EXPECT_EQ(main->GetFileTime("dated.txt"), m_disk.GetFileTime("dated.txt"));
  EXPECT_EQ(main->GetFileTime("LEAVES.TXT"), 0);
}

TEST_F(Folder, MetaFindAsksEveryMember) {
  Put("SKY.XML", "disk sky");
  CMainStorage* main = GetMainStorage();
  main->AddStorage(&m_disk);
  std::vector<std::string> names;
  EXPECT_TRUE(main->Find("sky\\.xml", &names));
  // The name is in the resources and on disk, and the list keeps one entry from each storage;
  // duplicates are not merged.
  EXPECT_EQ(names, (std::vector<std::string>{"SKY.XML", "SKY.XML"}));
}

TEST_F(Folder, CloseIgnoresFilesOfOtherStorages) {
  Put("mine.txt", "mine");
  IStorageFile* f = m_disk.Open("mine.txt");
  ASSERT_NE(f, nullptr);
  // The main storage did not open this file, so its Close must leave it alone. The file stays with
  // m_disk, which closes it below.
  GetMainStorage()->Close(f);
  EXPECT_EQ(ReadAll(f), "mine");
  m_disk.Close(f);
}

TEST(MetaStorage, FilesOutliveTheRemovalOfTheirStorage) {
  std::string dir = hmtest::MakeTempDir("removed");
  hmtest::WriteFile(dir + "/held.txt", "still readable");
  CMainStorage* main = GetMainStorage();
  IStorageFile* f = nullptr;
  {
    CDiskStorage disk;
    disk.SetPath(dir);
    main->AddStorage(&disk, true);
    f = main->Open("held.txt");
    ASSERT_NE(f, nullptr);
    size_t mark = g_Log.GetText().size();
    // The open file must not go with its storage. It stays with the main storage, which can still
    // close it after the disk object is destroyed.
    main->RemoveStorage(&disk);
    EXPECT_NE(g_Log.GetText().substr(mark).find("1 of its files are open"), std::string::npos);
  }  // the storage itself is gone now
  EXPECT_EQ(ReadAll(f), "still readable");
  main->Close(f);
  EXPECT_EQ(main->Open("held.txt"), nullptr);
}

TEST(MetaStorage, RemoveKeepsTheOrderOfTheOthersAndIgnoresStrangers) {
  std::string d1 = hmtest::MakeTempDir("m1"), d2 = hmtest::MakeTempDir("m2");
  hmtest::WriteFile(d1 + "/n.txt", "one");
  hmtest::WriteFile(d2 + "/n.txt", "two");
  // Declared before meta, so they are destroyed after it; s2 is still registered when the test
  // ends.
  CDiskStorage s1, s2, stranger;
  s1.SetPath(d1);
  s2.SetPath(d2);
  CMetaStorage meta;
  // Without the front argument a storage goes behind those already added, so s1 answers first for
  // the name both folders have.
  meta.AddStorage(&s1);
  meta.AddStorage(&s2);
  meta.RemoveStorage(&stranger);
  IStorageFile* f = meta.Open("n.txt");
  EXPECT_EQ(ReadAll(f), "one");
  meta.Close(f);
  meta.RemoveStorage(&s1);
  f = meta.Open("n.txt");
  EXPECT_EQ(ReadAll(f), "two");
  meta.Close(f);
}

TEST(DiskStorage, SetPathEndsWithABackslash) {
  CDiskStorage d;
  d.SetPath("textures");
  EXPECT_EQ(d.GetPath(), "textures\\");
  // A path that already ends in a backslash does not get a second one.
  d.SetPath("textures\\");
  EXPECT_EQ(d.GetPath(), "textures\\");
}

}  // namespace
