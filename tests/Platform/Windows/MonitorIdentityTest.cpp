// Monitors' EDIDs: the reader, the monitor display devices and the monitor class of the
// management service, fed through the display devices' seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Windows/DisplayDevicesTest.h"
#include "Windows/Edid.h"
#include "Windows/Windows.h"
#include "Wmi/Wmi.h"
#include "common/EdidFixture.h"

using edid_fixture::Block;

namespace {

TEST(Edid, ReadsMakerProductAndNameOrRefusesTheBlock) {
  std::vector<unsigned char> badSum = Block("DEL", 0x4026, "DELL U2415");
  // The 128 bytes of a block must add up to 0 modulo 256, so one flipped bit in the last byte, the
  // checksum, is enough to spoil it.
  badSum[127] ^= 1;
  std::vector<unsigned char> badHeader = Block("DEL", 0x4026, "DELL U2415");
  // The first header byte goes from 0 to 1 and the checksum drops by one to make up for it, so
  // only the header check can refuse this block.
  badHeader[0] = 1;
  badHeader[127] -= 1;  // the sum still holds
  std::vector<unsigned char> badLetter = Block("DEL", 0x4026, "X");
  // The maker's letters are packed five bits each, with A as 1. The third one is the low five bits
  // of this byte, and clearing them gives 0, which is no letter.
  badLetter[9] &= 0xE0;  // third letter 0
  badLetter[127] = 0;
  unsigned sum = 0;
  for (size_t i = 0; i < 127; ++i) sum += badLetter[i];
  // Restores a valid checksum so that the bad letter is the only reason to refuse. If the other
  // bytes add up to 0x34 (52) in the low byte, this stores 204, and 52 + 204 is 256; a low byte of
  // 0 gives 256, which narrows to 0.
  badLetter[127] = static_cast<unsigned char>(256 - (sum & 0xFF));
  std::vector<unsigned char> extended = Block("SAM", 0x07A7, "SyncMaster");
  extended.resize(256, 0x5A);  // an extension block after the base one is not read
  std::vector<unsigned char> shortBlock = Block("DEL", 1, "A");
  // One byte less than a whole block.
  shortBlock.resize(127);
  std::vector<unsigned char> garbage(128);
  // A fixed pattern (11, 48, 85 and so on) instead of random bytes, so every run tests the same
  // input.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 37 + 11);
  const struct {
    const char* what;
    std::vector<unsigned char> bytes;
    bool ok;
    const char* model;
    const char* name;
  } kCases[] = {
      {"named", Block("DEL", 0x4026, "DELL U2415"), true, "DEL4026", "DELL U2415"},
      {"thirteen letters, no end mark", Block("ABC", 0x00FF, "ABCDEFGHIJKLM"), true, "ABC00FF", "ABCDEFGHIJKLM"},
      {"trailing blanks cut", Block("ZZZ", 0xFFFF, "Pond  "), true, "ZZZFFFF", "Pond"},
      {"no name descriptor", Block("GSM", 0x5B7F, nullptr), true, "GSM5B7F", ""},
      {"extension block", extended, true, "SAM07A7", "SyncMaster"},
      {"bad checksum", badSum, false, "", ""},
      {"bad header", badHeader, false, "", ""},
      {"letter out of range", badLetter, false, "", ""},
      {"short", shortBlock, false, "", ""},
      {"empty", {}, false, "", ""},
      {"garbage", garbage, false, "", ""},
  };
  for (const auto& c : kCases) {
    Platform::EdidIdentity id;
    // A marker that a refused block must leave in place, showing that the reader writes nothing on
    // failure.
    id.name = "untouched";
    const bool ok = Platform::ParseEdid(c.bytes.data(), c.bytes.size(), &id);
    ASSERT_EQ(ok, c.ok) << c.what;
    if (!ok) {
      EXPECT_EQ(id.name, "untouched") << c.what;
      continue;
    }
    // The model is the three letters followed by the product as four upper-case hex digits,
    // keeping leading zeros: "ABC" with 0x00FF gives "ABC00FF".
    EXPECT_EQ(Platform::EdidModel(id), c.model) << c.what;
    EXPECT_EQ(id.name, c.name) << c.what;
  }
}

// The names of the WmiMonitorID instances, by model: "<model>=<name>" ("<model>=" without one).
std::vector<std::string> MonitorIds(const wchar_t* query = L"SELECT * FROM WmiMonitorID") {
  // The fatal assertions of GoogleTest need a void function, so this one uses EXPECT and returns
  // what it has whenever a step yields no object.
  std::vector<std::string> out;
  IWbemLocator* locator = nullptr;
  EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                         reinterpret_cast<LPVOID*>(&locator))));
  if (!locator) return out;
  IWbemServices* services = nullptr;
  BSTR ns = SysAllocString(L"ROOT\\WMI");
  EXPECT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), WBEM_S_NO_ERROR);
  SysFreeString(ns);
  // The services object has its own reference count, so the locator can be released as soon as the
  // connection is made.
  locator->Release();
  if (!services) return out;
  BSTR wql = SysAllocString(L"WQL"), q = SysAllocString(query);
  IEnumWbemClassObject* list = nullptr;
  EXPECT_EQ(services->ExecQuery(wql, q, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &list),
            WBEM_S_NO_ERROR);
  SysFreeString(wql);
  SysFreeString(q);
  services->Release();
  if (!list) return out;
  IWbemClassObject* o = nullptr;
  ULONG n = 0;
  // At the end of the list Next returns a success code with a count of 0, so the count is what
  // ends the loop.
  while (SUCCEEDED(list->Next(WBEM_INFINITE, 1, &o, &n)) && n == 1) {
    VARIANT inst, len, name;
    VariantInit(&inst);
    EXPECT_EQ(o->Get(L"InstanceName", 0, &inst, nullptr, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(o->Get(L"UserFriendlyNameLength", 0, &len, nullptr, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(o->Get(L"UserFriendlyName", 0, &name, nullptr, nullptr), WBEM_S_NO_ERROR);
    std::string text(inst.bstrVal, inst.bstrVal + std::wcslen(inst.bstrVal));
    text += "=";
    EXPECT_EQ(len.vt, VT_I4);
    // The name arrives as an array of numbers, one per character, and not as a string. A monitor
    // without a name has VT_NULL and length 0 instead, which leaves the text ending in "=".
    if (name.vt == (VT_ARRAY | VT_I4)) {
      LONG lo = 0, hi = 0;
      SafeArrayGetLBound(name.parray, 1, &lo);
      SafeArrayGetUBound(name.parray, 1, &hi);
      EXPECT_EQ(hi - lo + 1, len.lVal) << "one number per counted character";
      for (LONG i = lo; i <= hi; ++i) {
        LONG c = 0;
        EXPECT_EQ(SafeArrayGetElement(name.parray, &i, &c), S_OK);
        // Zeros are skipped, so they count towards the length but do not get into the text.
        if (c) text += static_cast<char>(c);
      }
      // One index past the upper bound must be refused, which confirms that the reported bound is
      // the real end.
      LONG past = hi + 1, c = 0;
      EXPECT_EQ(SafeArrayGetElement(name.parray, &past, &c), DISP_E_BADINDEX);
    } else {
      EXPECT_EQ(name.vt, VT_NULL);
      EXPECT_EQ(len.lVal, 0);
    }
    VariantClear(&inst);
    VariantClear(&len);
    VariantClear(&name);
    o->Release();
    out.push_back(text);
  }
  list->Release();
  return out;
}

// Clearing in the destructor also covers a test that leaves early through a failed ASSERT.
// Otherwise its EDIDs would stay set for later tests.
struct SeamGuard {
  ~SeamGuard() { Platform::DisplayDevicesTest::ClearOutputEdids(); }
};

TEST(MonitorIdentity, MonitorClassListsEachMonitorWithAReadableEdid) {
  SeamGuard guard;
  std::vector<unsigned char> broken = Block("ACR", 0x0001, "Broken");
  // Inverting the checksum always changes it, so this block is refused.
  broken[127] ^= 0xFF;
  const struct {
    const char* what;
    std::vector<std::vector<unsigned char>> edids;
    std::vector<std::string> expected;
  } kCases[] = {
      {"one monitor", {Block("DEL", 0x4026, "DELL U2415")}, {"DISPLAY\\DEL4026\\1&0&UID0_0=DELL U2415"}},
      {"same model twice, in monitor order",
       {Block("DEL", 0x4026, "Left"), Block("DEL", 0x4026, "Right")},
       {"DISPLAY\\DEL4026\\1&0&UID0_0=Left", "DISPLAY\\DEL4026\\1&0&UID1_0=Right"}},
      {"unnamed, missing and broken EDIDs",
       {Block("GSM", 0x5B7F, nullptr), {}, broken, Block("SAM", 0x07A7, "S24")},
       {"DISPLAY\\GSM5B7F\\1&0&UID0_0=", "DISPLAY\\SAM07A7\\1&0&UID3_0=S24"}},
      {"none", {}, {}},
  };
  for (const auto& c : kCases) {
    // The UID number is the monitor's position among all outputs, including those left out. In the
    // mixed case outputs 1 and 2 have no readable EDID, so the list holds UID0 and UID3.
    Platform::DisplayDevicesTest::SetOutputEdids(c.edids);
    EXPECT_EQ(MonitorIds(), c.expected) << c.what;
    // Keywords and class name are matched without regard to case, and extra blanks are ignored.
    EXPECT_EQ(MonitorIds(L"  select *  FROM wmimonitorid "), c.expected) << c.what;
  }
}

TEST(MonitorIdentity, QueriesOfOtherFormsOrClassesAreRefused) {
  IWbemLocator* locator = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                         reinterpret_cast<LPVOID*>(&locator))));
  IWbemServices* services = nullptr;
  BSTR ns = SysAllocString(L"\\\\.\\root\\wmi");
  ASSERT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services), WBEM_S_NO_ERROR);
  SysFreeString(ns);
  const struct {
    const wchar_t* language;
    const wchar_t* query;
    HRESULT hr;
  } kCases[] = {
      {L"WQL", L"SELECT * FROM Win32_VideoController", WBEM_E_INVALID_CLASS},
      {L"WQL", L"SELECT InstanceName FROM WmiMonitorID", WBEM_E_INVALID_QUERY},
      {L"WQL", L"SELECT * FROM WmiMonitorID WHERE Active = TRUE", WBEM_E_INVALID_QUERY},
      {L"WQL", L"", WBEM_E_INVALID_QUERY},
      {L"SQL", L"SELECT * FROM WmiMonitorID", WBEM_E_INVALID_QUERY_TYPE},
  };
  for (const auto& c : kCases) {
    BSTR l = SysAllocString(c.language), q = SysAllocString(c.query);
    // Starts as a non-null marker that is never dereferenced, so the null check below proves that
    // the failing call cleared the pointer.
    IEnumWbemClassObject* list = reinterpret_cast<IEnumWbemClassObject*>(1);
    EXPECT_EQ(services->ExecQuery(l, q, 0, nullptr, &list), c.hr);
    EXPECT_EQ(list, nullptr);
    SysFreeString(l);
    SysFreeString(q);
  }
  services->Release();
  locator->Release();
}

TEST(MonitorIdentity, TheMonitorOfADisplayIsListedWhenItsEdidReads) {
  SeamGuard guard;
  DISPLAY_DEVICEA adapter{};
  adapter.cb = sizeof adapter;
  // With a null device name the call lists adapters; the name it returns is then used to ask for
  // that adapter's monitors.
  ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &adapter, 0));
  Platform::DisplayDevicesTest::SetOutputEdids({Block("DEL", 0x4026, "DELL U2415")});
  DISPLAY_DEVICEA dd{};
  dd.cb = sizeof dd;
  ASSERT_TRUE(EnumDisplayDevicesA(adapter.DeviceName, 0, &dd, 0));
  EXPECT_EQ(std::string(dd.DeviceName), std::string(adapter.DeviceName) + "\\Monitor0");
  EXPECT_STREQ(dd.DeviceString, "Generic PnP Monitor");
  EXPECT_STREQ(dd.DeviceID, "MONITOR\\DEL4026\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000");
  EXPECT_EQ(dd.StateFlags, static_cast<DWORD>(DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED));
  EXPECT_FALSE(EnumDisplayDevicesA(adapter.DeviceName, 1, &dd, 0)) << "one monitor per display";
  EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY99", 0, &dd, 0));
  // Three ways to have no monitor: one output with an empty EDID, one with 128 bytes of 0xFF,
  // which has neither the header nor a valid sum, and no outputs.
  for (const auto& edids : {std::vector<std::vector<unsigned char>>{{}},
                            std::vector<std::vector<unsigned char>>{std::vector<unsigned char>(128, 0xFF)},
                            std::vector<std::vector<unsigned char>>{}}) {
    Platform::DisplayDevicesTest::SetOutputEdids(edids);
    EXPECT_FALSE(EnumDisplayDevicesA(adapter.DeviceName, 0, &dd, 0)) << "no monitor without a readable EDID";
  }
}

}  // namespace
