// The start-up system report: the Windows version text over its tables, the processor lines
// (brand, vendor-gated features), the clock fallback, the capability dump and the format lists.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/D3DX9/D3DXFakeDevice.h"
#include "TestApplication.h"
#include "Utils/CLogFile.h"

namespace {

namespace ST = Platform::SystemTest;

// A test takes the log's size as the mark before the call it checks, so this returns only what was
// written after it; lines from earlier tests in the same process cannot satisfy a search.
std::string LogSince(size_t mark) { return g_Log.GetText().substr(mark); }

// One row of the version table. The text is compared whole, so blanks, commas and the build number
// all count.
struct VersionCase {
  const char* name;
  ST::WindowsVersion version;
  const char* text;
};

// Builds a version in the order the table reads it. Rows for 6.x and 10.0 vary the product number
// and leave the suite mask 0, rows for 5.x do the reverse. Fields not set here, such as
// platformId, keep the structure's own defaults.
ST::WindowsVersion Version(DWORD major, DWORD minor, DWORD build, BYTE type, WORD suite, DWORD product, WORD arch,
                           const char* servicePack = "", bool r2 = false) {
  ST::WindowsVersion v;
  v.major = major;
  v.minor = minor;
  v.build = build;
  v.productType = type;
  v.suiteMask = suite;
  v.productInfo = product;
  v.architecture = arch;
  v.servicePack = servicePack;
  v.serverR2 = r2;
  return v;
}

// The version, CPUID and power overrides outlive the test that sets them. TearDown runs even after
// a failed ASSERT, so an override cannot carry over into the next test.
class SystemReport : public testing::Test {
 protected:
  void TearDown() override {
    ST::SetWindowsVersion(nullptr);
    ST::SetCpuid(nullptr);
    ST::FailPowerInformation(0);
  }
};

TEST_F(SystemReport, WindowsVersionText) {
  // The architecture shows in two ways: 6.x and 10.0 end in ", 64-bit" or ", 32-bit" (nothing for
  // ARM), while 5.2 names it inside the edition, as in "Enterprise x64 Edition".
  const WORD x64 = PROCESSOR_ARCHITECTURE_AMD64, x86 = PROCESSOR_ARCHITECTURE_INTEL,
             ia64 = PROCESSOR_ARCHITECTURE_IA64, arm = PROCESSOR_ARCHITECTURE_ARM;
  const BYTE ws = VER_NT_WORKSTATION, srv = VER_NT_SERVER;
  // The same product number reads differently by version: 8 is "Datacenter Edition" on server 6.0,
  // but has no text on server 10.0, which leaves the edition empty and two blanks before "(build
  // 14393)". On 10.0 workstations the build picks the name: 19045 gives Windows 10, 22000 gives
  // Windows 11. With several suite bits set the order of the tests decides: compute server wins
  // over datacenter, and datacenter over enterprise and blade.
  const VersionCase cases[] = {
      {"Windows 11 Pro", Version(10, 0, 22631, ws, 0, 48, x64), "Microsoft Windows 11 Pro (build 22631), 64-bit"},
      {"Windows 10 Home 32-bit", Version(10, 0, 19045, ws, 0, 101, x86),
       "Microsoft Windows 10 Home (build 19045), 32-bit"},
      {"build 22000 is Windows 11", Version(10, 0, 22000, ws, 0, 4, x64),
       "Microsoft Windows 11 Enterprise (build 22000), 64-bit"},
      {"edition text kept as it is", Version(10, 0, 17763, ws, 0, 130, x64),
       "Microsoft Windows 10 nterprise 2015 LTSB N Evaluation (build 17763), 64-bit"},
      {"edition with a trailing blank", Version(10, 0, 19041, ws, 0, 72, x64),
       "Microsoft Windows 10 Enterprise Evaluation  (build 19041), 64-bit"},
      {"server 2016, unknown edition", Version(10, 0, 14393, srv, 0, 8, x64),
       "Microsoft Windows Server 2016  (build 14393), 64-bit"},
      {"Windows 7 with a service pack", Version(6, 1, 7601, ws, 0, 1, x64, "Service Pack 1"),
       "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit"},
      {"Vista Business", Version(6, 0, 6002, ws, 0, 6, x86), "Microsoft Windows Vista Business Edition (build 6002), 32-bit"},
      {"Server 2008", Version(6, 0, 6002, srv, 0, 8, x86), "Microsoft Windows Server 2008 Datacenter Edition (build 6002), 32-bit"},
      {"Windows 8 server", Version(6, 2, 9200, srv, 0, 7, x64),
       "Microsoft Windows Server 2008 R2 Standard Edition (build 9200), 64-bit"},
      {"Windows 8.1 Professional", Version(6, 3, 9600, ws, 0, 48, x64), "Microsoft Windows 8.1 Professional (build 9600), 64-bit"},
      {"Enterprise as type 10", Version(6, 1, 7600, srv, 0, 10, x64),
       "Microsoft Windows Server 2008 R2 Enterprise Edition (build 7600), 64-bit"},
      {"no architecture on ARM", Version(6, 3, 9600, ws, 0, 101, arm), "Microsoft Windows 8.1  (build 9600)"},
      // 5.2: the first names, then the server editions.
      {"Server 2003 R2", Version(5, 2, 3790, srv, VER_SUITE_ENTERPRISE, 0, x86, "Service Pack 2", true),
       "Microsoft Windows Server 2003 R2, Enterprise Edition Service Pack 2 (build 3790)"},
      {"Storage Server", Version(5, 2, 3790, srv, VER_SUITE_STORAGE_SERVER, 0, x86),
       "Microsoft Windows Storage Server 2003Standard Edition (build 3790)"},
      {"Home Server", Version(5, 2, 3790, srv, VER_SUITE_WH_SERVER, 0, x86),
       "Microsoft Windows Home ServerStandard Edition (build 3790)"},
      {"XP x64", Version(5, 2, 3790, ws, 0, 0, x64, "Service Pack 2"),
       "Microsoft Windows XP Professional x64 Edition Service Pack 2 (build 3790)"},
      {"Itanium datacenter", Version(5, 2, 3790, srv, VER_SUITE_DATACENTER | VER_SUITE_ENTERPRISE, 0, ia64),
       "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)"},
      {"Itanium enterprise", Version(5, 2, 3790, srv, VER_SUITE_ENTERPRISE, 0, ia64),
       "Microsoft Windows Server 2003, Enterprise Edition for Itanium-based Systems (build 3790)"},
      {"Itanium without a suite", Version(5, 2, 3790, srv, 0, 0, ia64), "Microsoft Windows Server 2003,  (build 3790)"},
      {"x64 datacenter", Version(5, 2, 3790, srv, VER_SUITE_DATACENTER, 0, x64),
       "Microsoft Windows Server 2003, Datacenter x64 Edition (build 3790)"},
      {"x64 enterprise", Version(5, 2, 3790, srv, VER_SUITE_ENTERPRISE, 0, x64),
       "Microsoft Windows Server 2003, Enterprise x64 Edition (build 3790)"},
      {"x64 standard", Version(5, 2, 3790, srv, 0, 0, x64), "Microsoft Windows Server 2003, Standard x64 Edition (build 3790)"},
      {"compute cluster first", Version(5, 2, 3790, srv, VER_SUITE_COMPUTE_SERVER | VER_SUITE_DATACENTER, 0, x86),
       "Microsoft Windows Server 2003, Compute Cluster Edition (build 3790)"},
      {"x86 datacenter", Version(5, 2, 3790, srv, VER_SUITE_DATACENTER | VER_SUITE_BLADE, 0, x86),
       "Microsoft Windows Server 2003, Datacenter Edition (build 3790)"},
      {"x86 enterprise", Version(5, 2, 3790, srv, VER_SUITE_ENTERPRISE | VER_SUITE_BLADE, 0, x86),
       "Microsoft Windows Server 2003, Enterprise Edition (build 3790)"},
      {"web edition", Version(5, 2, 3790, srv, VER_SUITE_BLADE, 0, x86), "Microsoft Windows Server 2003, Web Edition (build 3790)"},
      {"x86 standard", Version(5, 2, 3790, srv, 0, 0, x86), "Microsoft Windows Server 2003, Standard Edition (build 3790)"},
      {"domain controller is a server", Version(5, 2, 3790, VER_NT_DOMAIN_CONTROLLER, 0, 0, x86),
       "Microsoft Windows Server 2003, Standard Edition (build 3790)"},
      // 5.1 and 5.0.
      {"XP Home", Version(5, 1, 2600, ws, VER_SUITE_PERSONAL, 0, x86, "Service Pack 3"),
       "Microsoft Windows XP Home Edition Service Pack 3 (build 2600)"},
      {"XP Professional", Version(5, 1, 2600, ws, 0, 0, x86), "Microsoft Windows XP Professional (build 2600)"},
      {"2000 Professional", Version(5, 0, 2195, ws, 0, 0, x86), "Microsoft Windows 2000 Professional (build 2195)"},
      {"2000 Datacenter", Version(5, 0, 2195, srv, VER_SUITE_DATACENTER, 0, x86), "Microsoft Windows 2000 Datacenter Server (build 2195)"},
      {"2000 Advanced", Version(5, 0, 2195, srv, VER_SUITE_ENTERPRISE, 0, x86), "Microsoft Windows 2000 Advanced Server (build 2195)"},
      {"2000 Server", Version(5, 0, 2195, srv, 0, 0, x86), "Microsoft Windows 2000 Server (build 2195)"},
      {"NT 4", Version(4, 0, 1381, ws, 0, 0, x86), "Unsupported Windows version"},
  };
  for (const VersionCase& c : cases) {
    // Names the row in a failure message. With EXPECT the loop goes on, so one run shows every row
    // that differs.
    SCOPED_TRACE(c.name);
    ST::SetWindowsVersion(&c.version);
    EXPECT_EQ(c.text, GetWindowsVersionText());
  }
  // Version() has no parameter for the platform, so it is set by hand. The expected text is the
  // one the NT 4 row gets.
  ST::WindowsVersion nine = Version(4, 10, 2222, ws, 0, 0, x86);
  nine.platformId = 1;  // VER_PLATFORM_WIN32_WINDOWS
  ST::SetWindowsVersion(&nine);
  EXPECT_EQ("Unsupported Windows version", GetWindowsVersionText());
}

// CPUID leaves for a processor: vendor, brand (empty: no extended leaves at all), leaf 1 and
// 0x80000001.
std::map<unsigned, std::array<unsigned, 4>> Processor(const char* vendor, const std::string& brand, unsigned ecx1,
                                                      unsigned edx1, unsigned edxExt, unsigned maxLeaf = 1) {
  // Packs four characters into a register value as they lie in memory; memcpy is used because the
  // text need not be aligned for an unsigned.
  auto word = [](const char* p) {
    unsigned v;
    std::memcpy(&v, p, 4);
    return v;
  };
  std::map<unsigned, std::array<unsigned, 4>> leaves;
  // Each leaf is stored as EAX, EBX, ECX, EDX, but CPUID spells the vendor in the order EBX, EDX,
  // ECX. That is why offset 8 comes before offset 4: "GenuineIntel" is stored as "Genu", "ntel",
  // "ineI". The vendor must have at least 12 characters.
  leaves[0] = {maxLeaf, word(vendor), word(vendor + 8), word(vendor + 4)};
  // Filled in even when maxLeaf is 0, so only the highest leaf number in leaf 0 tells the reader
  // not to use these bits. The "no leaf 1" row depends on that.
  leaves[1] = {0, 0, ecx1, edx1};
  // 0x80000004 is the last brand leaf; 0 says there are no extended leaves. The next leaf is still
  // filled, so the "AMD without extended leaves" row fails if its bits are read without asking for
  // this limit first.
  leaves[0x80000000u] = {brand.empty() ? 0u : 0x80000004u, 0, 0, 0};
  leaves[0x80000001u] = {0, 0, 0, edxExt};
  std::string b = brand;
  // The brand takes 48 bytes: three leaves of four registers with four bytes each. A shorter text
  // is padded with zero bytes, a longer one is cut. For i = 1, bytes 16 to 31 go into leaf
  // 0x80000003.
  b.resize(48, '\0');
  for (unsigned i = 0; i < 3; ++i)
    leaves[0x80000002u + i] = {word(&b[i * 16]), word(&b[i * 16 + 4]), word(&b[i * 16 + 8]), word(&b[i * 16 + 12])};
  return leaves;
}

struct ProcessorCase {
  const char* name;
  std::map<unsigned, std::array<unsigned, 4>> leaves;
  // Ends with the newline, so a vendor-only line such as "CPU: AuthenticAMD" does not match one
  // that goes on.
  const char* cpuLine;
  const char* features;  // "" when no features line is written
};

TEST_F(SystemReport, ProcessorLines) {
  // With all bits set, the rows differ only by vendor: SSSE3 and EST appear for Intel, 3DNow!,
  // Ex3DNow! and MmxExt for AMD, and neither group for another vendor.
  const unsigned allEcx = 0xFFFFFFFFu, allEdx = 0xFFFFFFFFu;
  // The padded brand keeps its two leading blanks and loses the trailing ones. The "single bits"
  // row ties names to positions: ECX bit 9 is SSSE3, EDX bit 0 is FPU and EDX bit 28 is HTT; EDX
  // bit 25 alone gives SSE in the AMD row.
  const ProcessorCase cases[] = {
      {"Intel with a padded brand", Processor("GenuineIntel", "  Example CPU @ 3.00GHz      ", allEcx, allEdx, allEdx),
       "CPU:   Example CPU @ 3.00GHz (GenuineIntel)\n", " features: FPU MMX SSE SSE2 SSE3 SSSE3 EST HTT \n"},
      {"AMD", Processor("AuthenticAMD", "Example APU", allEcx, allEdx, allEdx),
       "CPU: Example APU (AuthenticAMD)\n", " features: FPU MMX SSE SSE2 SSE3 HTT 3DNow! Ex3DNow! MmxExt \n"},
      {"other vendor, no extended leaves", Processor("CentaurHauls", "", allEcx, allEdx, allEdx),
       "CPU: CentaurHauls\n", " features: FPU MMX SSE SSE2 SSE3 HTT \n"},
      {"AMD without extended leaves", Processor("AuthenticAMD", "", 0, 1u << 25, allEdx),
       "CPU: AuthenticAMD\n", " features: SSE \n"},
      {"single bits", Processor("GenuineIntel", "", (1u << 9), (1u << 0) | (1u << 28), 0), "CPU: GenuineIntel\n",
       " features: FPU SSSE3 HTT \n"},
      {"no leaf 1", Processor("GenuineIntel", "", allEcx, allEdx, 0, 0), "CPU: GenuineIntel\n", ""},
      {"no features", Processor("GenuineIntel", "", 0, 0, 0), "CPU: GenuineIntel\n", ""},
  };
  for (const ProcessorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ST::SetCpuid(&c.leaves);
    // A new application for each row, so nothing one object keeps can reach the next row. The mark
    // is taken after it is built, which leaves out anything its constructor logs.
    CTestApplication app;
    const size_t mark = g_Log.GetText().size();
    app.LogSystemReport();
    const std::string log = LogSince(mark);
    EXPECT_NE(std::string::npos, log.find(c.cpuLine)) << log;
    // An empty text needs its own branch: find("") matches at once and would prove nothing, so the
    // absence of any features line is checked instead.
    if (*c.features) {
      EXPECT_NE(std::string::npos, log.find(c.features)) << log;
    } else {
      EXPECT_EQ(std::string::npos, log.find(" features: ")) << log;
    }
  }
}

TEST_F(SystemReport, AFailedPowerQueryLogsTheMeasuredClock) {
  // The status comes back in the log as hex digits, "c0000002". The cast is needed because the
  // literal is unsigned and NTSTATUS is signed.
  ST::FailPowerInformation(static_cast<NTSTATUS>(0xC0000002u));
  // A fixed version makes the version line known in full, so it can serve as the end point of the
  // order check below.
  const ST::WindowsVersion v = Version(10, 0, 19045, VER_NT_WORKSTATION, 0, 101, PROCESSOR_ARCHITECTURE_AMD64);
  ST::SetWindowsVersion(&v);
  CTestApplication app;
  const size_t mark = g_Log.GetText().size();
  app.LogSystemReport();
  const std::string log = LogSince(mark);
  const size_t failed = log.find("CallNtPowerInformation call failed (error: c0000002).\n");
  const size_t measured = log.find("CPU ~ "), version = log.find("Microsoft Windows 10 Home (build 19045), 64-bit\n");
  // Only the last position needs an ASSERT. npos is the largest size_t, so if either of the other
  // two lines is missing, one of the "less than" checks below fails.
  ASSERT_NE(std::string::npos, version) << log;
  EXPECT_LT(failed, measured) << log;
  EXPECT_LT(measured, version) << log;
  // The per-core frequency comes from the query that failed, so no such line may appear beside the
  // measured clock.
  EXPECT_EQ(std::string::npos, log.find(" core 0 frequency")) << log;
}

TEST_F(SystemReport, CapabilityDumpInTheStructuresOrder) {
  CTestApplication app;
  // With every other field zero, a value such as 7 or 12 in the log can only come from the field
  // set to it here.
  std::memset(&app.m_DeviceCaps, 0, sizeof app.m_DeviceCaps);
  // Set to something other than 0 although it must not be logged; the check for absent names below
  // covers it.
  app.m_DeviceCaps.DeviceType = D3DDEVTYPE_REF;
  app.m_DeviceCaps.Caps = 7;
  app.m_DeviceCaps.MaxVertexW = 2.5f;
  app.m_DeviceCaps.GuardBandLeft = -1;
  app.m_DeviceCaps.GuardBandTop = -2;
  app.m_DeviceCaps.GuardBandRight = 3;
  app.m_DeviceCaps.GuardBandBottom = 4;
  // The macro packs major and minor into the low two bytes, 0xFFFE0300 for 3.0, and the log must
  // show them unpacked as "3.0".
  app.m_DeviceCaps.VertexShaderVersion = D3DVS_VERSION(3, 0);
  app.m_DeviceCaps.PixelShaderVersion = D3DPS_VERSION(2, 0);
  app.m_DeviceCaps.VS20Caps.NumTemps = 12;
  app.m_DeviceCaps.PS20Caps.NumInstructionSlots = 512;
  app.m_DeviceCaps.MaxPixelShader30InstructionSlots = 32768;
  const size_t mark = g_Log.GetText().size();
  app.LogDeviceCaps();
  const std::string log = LogSince(mark);
  // Every line is "name = value", one per field but the four that are not logged.
  std::vector<std::string> names;
  // Cuts the log into lines and keeps each one's field name: a stamped "... - Caps = 7" yields
  // "Caps". It relies on each line ending with a newline, since the next one starts at nl + 1.
  for (size_t at = 0; at < log.size();) {
    size_t nl = log.find('\n', at);
    std::string line = log.substr(at, nl - at);
    size_t dash = line.find(" - ");  // the log's time stamp
    if (dash != std::string::npos) line = line.substr(dash + 3);
    names.push_back(line.substr(0, line.find(" = ")));
    at = nl + 1;
  }
  // The four guard band fields share one line and count once. This is an ASSERT because front()
  // and back() need a list that is not empty. A line added to or taken from the dump changes the
  // number.
  ASSERT_EQ(68u, names.size()) << log;
  EXPECT_EQ("Caps", names.front());
  EXPECT_EQ("MaxPixelShader30InstructionSlots", names.back());
  for (const char* line : {"Caps = 7\n", "MaxVertexW = 2.500000\n",
                           "GuardBand Left,Top,Right,Botton = -1.000000,-2.000000,3.000000,4.000000\n",
                           "VertexShaderVersion = 3.0\n", "PixelShaderVersion = 2.0\n", "VS20Caps.NumTemps = 12\n",
                           "PS20Caps.NumInstructionSlots = 512\n", "MaxPixelShader30InstructionSlots = 32768\n"})
    EXPECT_NE(std::string::npos, log.find(line)) << line;
  // The leading " - " ties a name to the start of its line, and " =" to its end. Without them
  // "AdapterOrdinal" would also be found inside MasterAdapterOrdinal and AdapterOrdinalInGroup,
  // which are other fields of the structure.
  for (const char* absent : {" - DeviceType", " - AdapterOrdinal =", "PresentationIntervals", "MaxNpatchTessellationLevel"})
    EXPECT_EQ(std::string::npos, log.find(absent)) << absent;
  EXPECT_LT(log.find("MaxVertexW = "), log.find("GuardBand Left"));
  EXPECT_LT(log.find("GuardBand Left"), log.find("ExtentsAdjust = "));
}

TEST_F(SystemReport, AdapterIdentityWithTheDriverVersionSplitAndUnknownMemoryFromDirectDraw) {
  CTestApplication app;
  app.m_dwVideoMemory = 0;  // the adapter query did not know it: DirectDraw's figure (0 when it has none)
  // The figure depends on the machine, so it is asked for here and the expected line built from
  // it. Shifting by 20 turns bytes into megabytes.
  const DWORD fallback = app.GetVideoMemorySize();
  const std::string memoryLine = "Free video memory: " + std::to_string(fallback >> 20) + "MB\n";
  D3DADAPTER_IDENTIFIER9 id;
  std::memset(&id, 0, sizeof id);
  std::strcpy(id.Description, "Example adapter");
  std::strcpy(id.Driver, "example.so");
  // The ids are logged in decimal with the hex form in brackets: 0x10DE gives "4318(10de)" and
  // 0xA1 gives "161(a1)".
  id.VendorId = 0x10DE;
  id.DeviceId = 255;
  id.SubSysId = 0;
  id.Revision = 0xA1;
  id.WHQLLevel = 1;
  // The driver version holds four 16-bit numbers, two in each half. Here they are 27, 21, 14 and
  // 5999, logged as product 27, version 21.14 and build 5999.
  id.DriverVersion.u.HighPart = static_cast<LONG>((27u << 16) | 21u);
  id.DriverVersion.u.LowPart = (14u << 16) | 5999u;
  const size_t mark = g_Log.GetText().size();
  app.LogAdapterIdentifier(id);
  const std::string log = LogSince(mark);
  EXPECT_NE(std::string::npos, LogSince(mark).find(memoryLine)) << memoryLine;
  for (const char* line : {"Adapter description: Example adapter\n",
                           "Chipset VendorId: 4318(10de)\n", "Chipset DeviceId: 255(ff)\n", "Chipset SubSysId: 0(0)\n",
                           "Chipset Revision: 161(a1)\n", "Driver description: example.so\n", "Driver WHQLLevel: 1\n",
                           "Product ID: 27\n", "Version: 21.14\n", "Build: 5999\n"})
    EXPECT_NE(std::string::npos, log.find(line)) << line << log;
  app.m_dwVideoMemory = 0xFFFFFFFFu;  // not asked yet
  EXPECT_EQ(fallback, app.GetVideoMemorySize());
  // A known size is returned as it stands, in bytes; only the two values tried before, 0 and
  // 0xFFFFFFFF, lead to DirectDraw's figure.
  app.m_dwVideoMemory = 512u << 20;
  EXPECT_EQ(512u << 20, app.GetVideoMemorySize());
}

// A Direct3D object that supports a given set of formats and records what it was asked.
struct FormatDirect3D : public d3dxfake::Counted<d3dxfake::NullDirect3D9> {
  std::set<D3DFORMAT> supported;
  std::vector<std::pair<DWORD, D3DRESOURCETYPE>> asked;
  HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE type,
                                              D3DFORMAT f) override {
    // Recorded before the answer, so refused formats count too and the size of the list is the
    // number of formats tried. The answer depends on the format alone.
    asked.push_back({usage, type});
    return supported.count(f) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
};

TEST_F(SystemReport, FormatListsNameTheSupportedFormatsInOrder) {
  CTestApplication app;
  FormatDirect3D d3d;
  // Holds texture and depth formats together, so the counts of 3 and 2 also show that neither list
  // tries the other's formats. A set keeps no insertion order, so the order in the log must come
  // from the application.
  d3d.supported = {D3DFMT_DXT5, D3DFMT_A8R8G8B8, D3DFMT_L8, D3DFMT_D16, D3DFMT_D24S8};
  app.m_pD3D = &d3d;
  size_t mark = g_Log.GetText().size();
  EXPECT_EQ(3, app.LogTextureFormats(D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8));
  std::string log = LogSince(mark);
  const size_t a = log.find("D3DFMT_A8R8G8B8\n"), l = log.find("D3DFMT_L8\n"), d = log.find("D3DFMT_DXT5\n");
  // With the last position known to be real, the two comparisons below also prove that the first
  // two names were found.
  ASSERT_NE(std::string::npos, d) << log;
  EXPECT_LT(a, l);
  EXPECT_LT(l, d);
  EXPECT_EQ(28u, d3d.asked.size());
  for (const auto& q : d3d.asked) EXPECT_EQ(std::make_pair(DWORD(D3DUSAGE_RENDERTARGET), D3DRTYPE_TEXTURE), q);
  // Emptied so that the count of 9 and the usage check below cover the depth formats alone.
  d3d.asked.clear();
  mark = g_Log.GetText().size();
  EXPECT_EQ(2, app.LogDepthFormats(D3DFMT_X8R8G8B8));
  log = LogSince(mark);
  EXPECT_LT(log.find("D3DFMT_D24S8\n"), log.find("D3DFMT_D16\n")) << log;
  EXPECT_EQ(std::string::npos, log.find("D3DFMT_A8R8G8B8")) << log;
  EXPECT_EQ(9u, d3d.asked.size());
  for (const auto& q : d3d.asked) EXPECT_EQ(std::make_pair(DWORD(D3DUSAGE_DEPTHSTENCIL), D3DRTYPE_SURFACE), q);
  // The application only borrows the pointer. d3d is declared after app and so destroyed first;
  // the pointer is cleared so that app's destructor does not meet a dead object.
  app.m_pD3D = nullptr;
}

}  // namespace

namespace {

// A device that keeps what SetCursorProperties was given, pixels included.
struct CursorDevice : public d3dxfake::Device {
  // What SetCursorProperties returns; a test sets it to a failure to see whether the caller passes
  // it on.
  HRESULT result = D3D_OK;
  int calls = 0;
  // The hot spot starts at 99 because the arrow's is 0,0: a zero then proves that the call
  // delivered it.
  UINT hotX = 99, hotY = 99, width = 0, height = 0;
  std::vector<DWORD> pixels;
  HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT x, UINT y, IDirect3DSurface9* surface) override {
    ++calls;
    hotX = x;
    hotY = y;
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    EXPECT_EQ(D3DFMT_A8R8G8B8, desc.Format);
    EXPECT_EQ(D3DPOOL_SCRATCH, desc.Pool);
    width = desc.Width;
    height = desc.Height;
    // The pixels are copied during the call, since the surface belongs to the caller and may be
    // gone once this returns.
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      for (UINT row = 0; row < height; ++row) {
        // Pitch counts bytes and may be larger than width * 4, so the row is found on a byte
        // pointer before the cast to pixels.
        const DWORD* p = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + row * lr.Pitch);
        pixels.insert(pixels.end(), p, p + width);
      }
      surface->UnlockRect();
    }
    return result;
  }
};

TEST(DeviceCursor, AMonochromeCursorBecomesTheDeviceCursorFromItsTwoMaskHalves) {
  CursorDevice* device = new CursorDevice;
  // A monochrome cursor keeps its AND mask above its XOR mask in one bitmap. By the Windows rule
  // AND 0 with XOR 0 is black, AND 0 with XOR 1 is white, and AND 1 with XOR 0 leaves the screen
  // as it is, here a transparent pixel.
  ASSERT_EQ(D3D_OK, SetDeviceCursorFromIcon(device, LoadCursorA(nullptr, IDC_ARROW)));
  ASSERT_EQ(1, device->calls);
  EXPECT_EQ(0u, device->hotX);
  EXPECT_EQ(0u, device->hotY);
  // The size is an ASSERT because the lookup below counts 32 pixels to a row: at(2, 8) reads index
  // 258.
  ASSERT_EQ(32u, device->width);
  ASSERT_EQ(32u, device->height);  // half the mask's 64 rows
  auto at = [&](UINT x, UINT y) { return device->pixels[y * 32 + x]; };
  // The tip is the top-left pixel (rows read top-down), an opaque black outline around white,
  // and everything outside the arrow transparent.
  EXPECT_EQ(0xFF000000u, at(0, 0));
  EXPECT_EQ(0u, at(1, 0));
  EXPECT_EQ(0xFFFFFFFFu, at(2, 8));
  EXPECT_EQ(0u, at(31, 31));
  EXPECT_EQ(0u, at(20, 2));
  size_t opaque = 0;
  for (DWORD p : device->pixels) {
    // Just three values may occur: transparent with its colour zero as well, opaque black and
    // opaque white.
    EXPECT_TRUE(p == 0 || p == 0xFF000000u || p == 0xFFFFFFFFu) << std::hex << p;
    opaque += p != 0;
  }
  // Keeps a nearly empty picture, in which only the few pixels probed above are right, from
  // passing.
  EXPECT_GT(opaque, 60u);
  device->Release();
}

TEST(DeviceCursor, FailuresAreReturned) {
  CursorDevice* device = new CursorDevice;
  // The number is not the handle of a loaded cursor, so the function has to fail before it reaches
  // the device, as the call count of 0 shows.
  EXPECT_EQ(E_FAIL, SetDeviceCursorFromIcon(device, reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x1234))));
  EXPECT_EQ(0, device->calls);
  // Now the cursor is good and the device refuses it: the device's own code must come back, not a
  // general E_FAIL, and after a single call.
  device->result = D3DERR_INVALIDCALL;
  EXPECT_EQ(D3DERR_INVALIDCALL, SetDeviceCursorFromIcon(device, LoadCursorA(nullptr, IDC_ARROW)));
  EXPECT_EQ(1, device->calls);
  device->Release();
}

}  // namespace
