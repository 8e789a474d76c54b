// The start-up system report and the small probes of the frame.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "D3DApplication/CD3DApplication.h"
#include "DDraw/DDraw.h"
#include "Utils/CCPUClock.h"
#include "Utils/CLogFile.h"
#include "Utils/CTimer.h"
#include "Utils/FormatString.h"

namespace {

// Writes a description of the machine to the log (processor, Windows version, user rights, screen
// saver settings, display adapter, device capabilities and supported formats) and turns an icon
// into a Direct3D cursor. The routines are mostly independent: the system report takes its version
// line from GetWindowsVersionText, and the adapter report takes its memory figure from
// GetVideoMemorySize. The format probes walk constant tables of NamedFormat and ask m_pD3D about
// each entry, so that interface must exist first; the capability dump likewise prints whatever
// m_DeviceCaps holds at the time.
struct NamedFormat {
  D3DFORMAT format;
  const char* name;
};

// Stringising the argument keeps the value and its logged name identical, so adding a format takes
// one entry.
#define HM_FMT(f) {f, #f}
const NamedFormat kTextureFormats[] = {
    HM_FMT(D3DFMT_R8G8B8),   HM_FMT(D3DFMT_A8R8G8B8), HM_FMT(D3DFMT_X8R8G8B8), HM_FMT(D3DFMT_R5G6B5),
    HM_FMT(D3DFMT_X1R5G5B5), HM_FMT(D3DFMT_A1R5G5B5), HM_FMT(D3DFMT_A4R4G4B4), HM_FMT(D3DFMT_R3G3B2),
    HM_FMT(D3DFMT_A8),       HM_FMT(D3DFMT_A8R3G3B2), HM_FMT(D3DFMT_X4R4G4B4), HM_FMT(D3DFMT_A8P8),
    HM_FMT(D3DFMT_P8),       HM_FMT(D3DFMT_L8),       HM_FMT(D3DFMT_A8L8),     HM_FMT(D3DFMT_A4L4),
    HM_FMT(D3DFMT_V8U8),     HM_FMT(D3DFMT_L6V5U5),   HM_FMT(D3DFMT_X8L8V8U8), HM_FMT(D3DFMT_Q8W8V8U8),
    HM_FMT(D3DFMT_V16U16),   HM_FMT(D3DFMT_UYVY),     HM_FMT(D3DFMT_YUY2),     HM_FMT(D3DFMT_DXT1),
    HM_FMT(D3DFMT_DXT2),     HM_FMT(D3DFMT_DXT3),     HM_FMT(D3DFMT_DXT4),     HM_FMT(D3DFMT_DXT5)};
// Table order is also the order in the log.
const NamedFormat kDepthFormats[] = {HM_FMT(D3DFMT_D16_LOCKABLE), HM_FMT(D3DFMT_D32),    HM_FMT(D3DFMT_D15S1),
                                     HM_FMT(D3DFMT_D24S8),        HM_FMT(D3DFMT_D16),    HM_FMT(D3DFMT_D24X8),
                                     HM_FMT(D3DFMT_D24X4S4),      HM_FMT(D3DFMT_D32F_LOCKABLE),
                                     HM_FMT(D3DFMT_D24FS8)};
#undef HM_FMT

// Reads a CPUID register as up to four characters, lowest byte first: 0x756E6547 becomes "Genu".
// The text ends at the first zero byte, so a padded register gives fewer characters.
std::string RegisterText(int r) {
  char s[5];
  std::memcpy(s, &r, 4);
  s[4] = 0;
  return s;
}

}  // namespace

void CD3DApplication::LogSystemReport() {
  SYSTEMTIME t;
  GetCurrentLocalTime(&t);
  g_Log.Printf("Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", t.wDay, t.wMonth, t.wYear, t.wDayOfWeek,
               t.wHour, t.wMinute, t.wSecond);

  int r[4];
  // Leaf 0 returns the highest basic leaf in EAX, which has to be known before leaf 1 is
  // requested.
  __cpuid(r, 0);
  const int maxLeaf = r[0];
  // The vendor text is spread over EBX, EDX and ECX in that order, hence the indices 1, 3, 2:
  // "Genu" + "ineI" + "ntel".
  const std::string vendor = RegisterText(r[1]) + RegisterText(r[3]) + RegisterText(r[2]);
  const bool amd = vendor == "AuthenticAMD", intel = vendor == "GenuineIntel";
  // Extended leaves have their own upper limit, and it is tested before each use of them below.
  __cpuid(r, static_cast<int>(0x80000000u));
  const unsigned maxExt = static_cast<unsigned>(r[0]);
  if (maxExt >= 0x80000004u) {
    std::string brand;
    // Three leaves of four registers with four bytes each give a brand text of up to 48
    // characters.
    for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
      __cpuid(r, static_cast<int>(leaf));
      for (int k = 0; k < 4; ++k) brand += RegisterText(r[k]);
    }
    brand = brand.c_str();
    while (!brand.empty() && brand.back() == ' ') brand.pop_back();
    g_Log.Printf("CPU: %s (%s)\n", brand.c_str(), vendor.c_str());
  } else {
    g_Log.Printf("CPU: %s\n", vendor.c_str());
  }
  if (maxLeaf >= 1) {
    __cpuid(r, 1);
    // Both feature words are copied out because r is overwritten by the extended query further
    // down.
    const unsigned ecx = static_cast<unsigned>(r[2]), edx = static_cast<unsigned>(r[3]);
    std::string f;
    if (edx & (1u << 0)) f += "FPU ";
    if (edx & (1u << 23)) f += "MMX ";
    if (edx & (1u << 25)) f += "SSE ";
    if (edx & (1u << 26)) f += "SSE2 ";
    if (ecx & (1u << 0)) f += "SSE3 ";
    if (intel && (ecx & (1u << 9))) f += "SSSE3 ";
    if (intel && (ecx & (1u << 7))) f += "EST ";
    if (edx & (1u << 28)) f += "HTT ";
    // The AMD extensions are in EDX of an extended leaf, so both the vendor and the extended limit
    // must allow the query.
    if (amd && maxExt >= 0x80000001u) {
      __cpuid(r, static_cast<int>(0x80000001u));
      const unsigned e = static_cast<unsigned>(r[3]);
      if (e & (1u << 31)) f += "3DNow! ";
      if (e & (1u << 30)) f += "Ex3DNow! ";
      if (e & (1u << 22)) f += "MmxExt ";
    }
    if (!f.empty()) g_Log.Printf(" features: %s\n", f.c_str());
  }

  SYSTEM_INFO si;
  GetSystemInfo(&si);
  // The power call fills one entry per logical processor and fails if the buffer is too small, so
  // the vector is sized from the processor count, with at least one element.
  std::vector<PROCESSOR_POWER_INFORMATION> cpus(si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1);
  const NTSTATUS status =
      CallNtPowerInformation(ProcessorInformation, nullptr, 0, cpus.data(),
                             static_cast<ULONG>(cpus.size() * sizeof(PROCESSOR_POWER_INFORMATION)));
  if (status == STATUS_SUCCESS) {
    for (size_t i = 0; i < cpus.size(); ++i)
      g_Log.Printf(" core %i frequency: current %u Mhz, maximum %u Mhz\n", static_cast<int>(i), cpus[i].CurrentMhz,
                   cpus[i].MaxMhz);
  } else {
    // The clock object is built only on this path, where the system gives no per-core figures.
    CCPUClock clock;
    g_Log.Printf("CallNtPowerInformation call failed (error: %x).\n", static_cast<unsigned>(status));
    g_Log.Printf("CPU ~ %i Mhz.\n", clock.m_nMHz);
  }

  // The text is empty when the version query fails; the log then just gets a line break.
  g_Log.Write(GetWindowsVersionText() + "\n");

  BOOL admin = FALSE;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  // The SID names the built-in Administrators group by its two sub-authorities. It is allocated by
  // the system and must be given back with FreeSid.
  if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid)) {
    // A null token means the caller's own. Only an enabled group counts, so an administrator
    // running without elevation under UAC is logged as "no".
    if (!CheckTokenMembership(nullptr, sid, &admin)) admin = FALSE;
    FreeSid(sid);
  }
  g_Log.Printf("User has administrative rights: %s\n", admin ? "yes" : "no");

  BOOL active = FALSE;
  // The setting is logged only when the query succeeded, so a missing line means it could not be
  // read.
  if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0))
    g_Log.Printf("Screensaver active: %s\n", active ? "yes" : "no");
  UINT timeout = 0;
  if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
    g_Log.Printf("Screensaver timeout: %i\n", static_cast<int>(timeout));
}

// Builds the text piece by piece: product name, edition, service pack, build and, from version 6
// on, the word size. For Windows 7 Ultimate it becomes "Microsoft Windows 7 Ultimate Edition
// Service Pack 1 (build 7601), 64-bit". The result depends on GetVersionExA, which on systems
// newer than Windows 8 reports 6.2 to a program whose manifest does not declare support for them.
std::string GetWindowsVersionText() {
  OSVERSIONINFOEXA vi;
  std::memset(&vi, 0, sizeof(vi));
  vi.dwOSVersionInfoSize = sizeof(vi);
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&vi))) return std::string();
  SYSTEM_INFO si;
  // The native call reports the real processor architecture even to a 32-bit process on 64-bit
  // Windows, so the suffix describes the system, not this program.
  GetNativeSystemInfo(&si);
  if (vi.dwPlatformId != VER_PLATFORM_WIN32_NT || vi.dwMajorVersion <= 4) return "Unsupported Windows version";
  const bool workstation = vi.wProductType == VER_NT_WORKSTATION;
  std::string s = "Microsoft ";
  DWORD type = 0;
  if (vi.dwMajorVersion == 10) {
    // Windows 10 and 11 both report version 10.0, so the build number separates them: 19045 gives
    // Windows 10 and 22631 gives Windows 11.
    if (vi.dwMinorVersion == 0)
      s += workstation ? (vi.dwBuildNumber >= 22000 ? "Windows 11 " : "Windows 10 ") : "Windows Server 2016 ";
    // If the call fails, type remains 0, which matches no table entry, and the text simply has no
    // edition.
    GetProductInfo(vi.dwMajorVersion, vi.dwMinorVersion, 0, 0, &type);
    static const struct {
      DWORD type;
      const char* text;
    } k10[] = {{4, "Enterprise"},
               {27, "Enterprise N"},
               {48, "Pro"},
               {49, "Pro N"},
               {70, "Enterprise E"},
               {72, "Enterprise Evaluation "},
               {84, "Enterprise N Evaluation "},
               {98, "Home N"},
               {99, "Home China"},
               {100, "Home Single Language"},
               {101, "Home"},
               {121, "Education"},
               {122, "Education N"},
               {123, "IoT Core"},
               {125, "Enterprise 2015 LTSB "},
               {126, "Enterprise 2015 LTSB N"},
               {129, "Enterprise 2015 LTSB Evaluation"},
               {130, "nterprise 2015 LTSB N Evaluation"},
               {161, "Pro for Workstations"},
               {162, "Pro for Workstations N"}};
    for (const auto& e : k10)
      if (e.type == type) s += e.text;
  } else if (vi.dwMajorVersion == 6) {
    static const char* const names[4][2] = {{"Windows Vista ", "Windows Server 2008 "},
                                            {"Windows 7 ", "Windows Server 2008 R2 "},
                                            {"Windows 8 ", "Windows Server 2008 R2 "},
                                            {"Windows 8.1 ", "Windows Server 2012 R2 "}};
    // The test keeps the minor version inside the four rows. The second index picks the
    // workstation or the server name: 6.1 on a server reads names[1][1].
    if (vi.dwMinorVersion <= 3) s += names[vi.dwMinorVersion][workstation ? 0 : 1];
    GetProductInfo(vi.dwMajorVersion, vi.dwMinorVersion, 0, 0, &type);
    // Different product types may share a text, as 4 and 10 do, so the texts are not unique keys.
    static const struct {
      DWORD type;
      const char* text;
    } k6[] = {{1, "Ultimate Edition"},
              {2, "Home Basic Edition"},
              {3, "Home Premium Edition"},
              {4, "Enterprise Edition"},
              {10, "Enterprise Edition"},
              {6, "Business Edition"},
              {7, "Standard Edition"},
              {8, "Datacenter Edition"},
              {9, "Small Business Server"},
              {11, "Starter Edition"},
              {12, "Datacenter Edition (core installation)"},
              {13, "Standard Edition (core installation)"},
              {14, "Enterprise Edition (core installation)"},
              {15, "Enterprise Edition for Itanium-based Systems"},
              {17, "Web Server Edition"},
              {18, "Cluster Server Edition"},
              {25, "Small Business Server Premium Edition"},
              {48, "Professional"}};
    for (const auto& e : k6)
      if (e.type == type) s += e.text;
  } else if (vi.dwMajorVersion == 5 && vi.dwMinorVersion == 1) {
    s += "Windows XP ";
    s += (vi.wSuiteMask & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional";
  } else if (vi.dwMajorVersion == 5 && vi.dwMinorVersion == 0) {
    s += "Windows 2000 ";
    // Datacenter is tested before Enterprise, so a system with both suite bits set is named after
    // the higher edition.
    s += workstation ? "Professional"
                     : (vi.wSuiteMask & VER_SUITE_DATACENTER)   ? "Datacenter Server"
                       : (vi.wSuiteMask & VER_SUITE_ENTERPRISE) ? "Advanced Server"
                                                                : "Server";
  } else if (vi.dwMajorVersion == 5 && vi.dwMinorVersion == 2) {
    const WORD arch = si.u.s.wProcessorArchitecture, suite = vi.wSuiteMask;
    // Version 5.2 is shared by several products, so the more specific tests come first and plain
    // Server 2003 is what remains. The names ending in a comma expect the edition added by the
    // block below.
    if (GetSystemMetrics(SM_SERVERR2))
      s += "Windows Server 2003 R2, ";
    else if (suite & VER_SUITE_STORAGE_SERVER)
      s += "Windows Storage Server 2003";
    else if (suite & VER_SUITE_WH_SERVER)
      s += "Windows Home Server";
    else if (workstation && arch == PROCESSOR_ARCHITECTURE_AMD64)
      s += "Windows XP Professional x64 Edition";
    else
      s += "Windows Server 2003, ";
    // Workstations are left out because their product name is already complete.
    if (!workstation) {
      if (arch == PROCESSOR_ARCHITECTURE_IA64) {
        if (suite & VER_SUITE_DATACENTER)
          s += "Datacenter Edition for Itanium-based Systems";
        else if (suite & VER_SUITE_ENTERPRISE)
          s += "Enterprise Edition for Itanium-based Systems";
      } else if (arch == PROCESSOR_ARCHITECTURE_AMD64) {
        s += (suite & VER_SUITE_DATACENTER)   ? "Datacenter x64 Edition"
             : (suite & VER_SUITE_ENTERPRISE) ? "Enterprise x64 Edition"
                                              : "Standard x64 Edition";
      } else {
        // The first matching suite bit wins, and "Standard Edition" is used when none of the
        // tested bits is set.
        s += (suite & VER_SUITE_COMPUTE_SERVER) ? "Compute Cluster Edition"
             : (suite & VER_SUITE_DATACENTER)   ? "Datacenter Edition"
             : (suite & VER_SUITE_ENTERPRISE)   ? "Enterprise Edition"
             : (suite & VER_SUITE_BLADE)        ? "Web Edition"
                                                : "Standard Edition";
      }
    }
  }
  if (vi.szCSDVersion[0]) s += std::string(" ") + vi.szCSDVersion;
  s += FormatString(" (build %d)", static_cast<int>(vi.dwBuildNumber));
  // Versions below 6 get no suffix here; where it matters, their edition text already names the
  // architecture. Other processor types also add nothing.
  if (vi.dwMajorVersion >= 6) {
    if (si.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
      s += ", 64-bit";
    else if (si.u.s.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
      s += ", 32-bit";
  }
  return s;
}

// Draws the icon's colours and mask into a 32-bit surface with alpha and hands it to the device as
// its cursor. E_FAIL comes back for a missing device or an unreadable icon; otherwise the result
// is that of the failed surface creation or of SetCursorProperties.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HCURSOR hCursor) {
  ICONINFO info;
  // GetIconInfo creates new bitmaps that the caller owns, which is why both are deleted at the
  // end.
  if (!pDevice || !GetIconInfo(hCursor, &info)) return E_FAIL;
  BITMAP mask{};
  GetObjectA(info.hbmMask, sizeof(mask), &mask);
  const UINT width = static_cast<UINT>(std::max<LONG>(mask.bmWidth, 0));
  const bool monochrome = info.hbmColor == nullptr;
  // A monochrome icon has no colour bitmap; its mask is twice as high, with the AND half above the
  // XOR half. A mask of 32x64 therefore means a cursor of 32x32.
  const UINT height = static_cast<UINT>(std::max<LONG>(monochrome ? mask.bmHeight / 2 : mask.bmHeight, 0));

  HRESULT hr = E_FAIL;
  IDirect3DSurface9* pSurface = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc) {
    // SetCursorProperties accepts only A8R8G8B8. The scratch pool gives a surface the CPU can lock
    // whatever the device supports.
    hr = pDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &pSurface, nullptr);
  }
  if (dc && SUCCEEDED(hr)) {
    // Both bitmaps as 32-bit bottom-up rows.
    auto read = [dc](HBITMAP bitmap, UINT rows) {
      std::vector<DWORD> pixels;
      BITMAP bm{};
      if (!bitmap || !GetObjectA(bitmap, sizeof(bm), &bm)) return pixels;
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      bi.bmiHeader.biWidth = bm.bmWidth;
      // A positive height asks GetDIBits for bottom-up rows, the order that the row arithmetic
      // below relies on.
      bi.bmiHeader.biHeight = static_cast<LONG>(rows);
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      bi.bmiHeader.biCompression = BI_RGB;
      // At 32 bits per pixel rows need no padding, so pixel x of a row is simply row * width + x.
      pixels.resize(static_cast<size_t>(bm.bmWidth) * rows);
      // The return value is the number of rows copied. An incomplete read is dropped, so callers
      // see either a full image or an empty vector.
      if (GetDIBits(dc, bitmap, 0, rows, pixels.data(), &bi, DIB_RGB_COLORS) != static_cast<int>(rows)) pixels.clear();
      return pixels;
    };
    // The full mask height is read, so for a monochrome icon this one buffer holds both halves.
    const std::vector<DWORD> maskRows = read(info.hbmMask, static_cast<UINT>(std::max<LONG>(mask.bmHeight, 0)));
    const std::vector<DWORD> colourRows = monochrome ? std::vector<DWORD>() : read(info.hbmColor, height);
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(pSurface->LockRect(&lr, nullptr, 0))) {
      const UINT maskRowCount = static_cast<UINT>(std::max<LONG>(mask.bmHeight, 0));
      for (UINT y = 0; y < height; ++y) {
        // Pitch is in bytes and may exceed width * 4, so the row address is computed on a byte
        // pointer.
        DWORD* out = reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch);
        // Bottom-up: top row y of the AND half is row (rows - 1 - y); the XOR half lies below it.
        const size_t andRow = static_cast<size_t>(maskRowCount - 1 - y) * width;
        // For a 32x64 monochrome mask and y = 0, the AND row starts at 63 * 32 = 2016 and the XOR
        // row at 31 * 32 = 992. A 32-row colour bitmap also starts at 31 * 32 = 992, but in its
        // own buffer.
        const size_t colourRow = monochrome ? static_cast<size_t>(maskRowCount - 1 - (y + height)) * width
                                            : static_cast<size_t>(height - 1 - y) * width;
        const std::vector<DWORD>& colour = monochrome ? maskRows : colourRows;
        for (UINT x = 0; x < width; ++x) {
          // A set mask bit keeps the screen, so any nonzero mask pixel is transparent. If the mask
          // could not be read, the whole cursor is transparent.
          const bool transparent = maskRows.empty() || maskRows[andRow + x] != 0;
          // The alpha byte from GetDIBits is not relied on, so visible pixels are forced opaque:
          // 0x00FFFFFF becomes 0xFFFFFFFF. Transparent ones are 0, with no colour left behind.
          out[x] = transparent || colour.empty() ? 0 : (colour[colourRow + x] | 0xFF000000u);
        }
      }
      pSurface->UnlockRect();
    }
    hr = pDevice->SetCursorProperties(info.xHotspot, info.yHotspot, pSurface);
  }
  // Direct3D keeps its own copy of the cursor image, so the surface can be released at once.
  if (pSurface) pSurface->Release();
  if (dc) DeleteDC(dc);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return dc ? hr : E_FAIL;
}

void CD3DApplication::LogAdapterIdentifier(D3DADAPTER_IDENTIFIER9 id) {
  g_Log.Printf("Adapter description: %s\n", id.Description);
  // The size is in bytes and is divided down to whole megabytes: 2147483648 is logged as 2048MB.
  g_Log.Printf("Free video memory: %uMB\n", GetVideoMemorySize() / 1048576u);
  g_Log.Printf("Chipset VendorId: %u(%x)\n", id.VendorId, id.VendorId);
  g_Log.Printf("Chipset DeviceId: %u(%x)\n", id.DeviceId, id.DeviceId);
  g_Log.Printf("Chipset SubSysId: %u(%x)\n", id.SubSysId, id.SubSysId);
  g_Log.Printf("Chipset Revision: %u(%x)\n", id.Revision, id.Revision);
  g_Log.Printf("Driver description: %s\n", id.Driver);
  g_Log.Printf("Driver WHQLLevel: %u\n", id.WHQLLevel);
  // The driver version packs four 16-bit numbers into two halves. High 0x001F000F with low
  // 0x000F1388 is logged as product 31, version 15.15 and build 5000.
  const DWORD hi = static_cast<DWORD>(id.DriverVersion.u.HighPart);
  const DWORD lo = id.DriverVersion.u.LowPart;
  g_Log.Printf("Product ID: %u\n", HIWORD(hi));
  g_Log.Printf("Version: %u.%u\n", LOWORD(hi), HIWORD(lo));
  g_Log.Printf("Build: %u\n", LOWORD(lo));
}

void CD3DApplication::LogDeviceCaps() {
  const D3DCAPS9& c = m_DeviceCaps;
// The field's own text becomes the label, so nested members print with their path, as in
// "VS20Caps.Caps". The cast fixes the argument type to match the format.
#define HM_U(f) g_Log.Printf(#f " = %u\n", static_cast<unsigned>(c.f))
#define HM_I(f) g_Log.Printf(#f " = %i\n", static_cast<int>(c.f))
#define HM_F(f) g_Log.Printf(#f " = %f\n", static_cast<double>(c.f))
// Shader versions carry major and minor in their two low bytes, so 0xFFFE0300 prints as 3.0.
#define HM_V(f) g_Log.Printf(#f " = %u.%u\n", D3DSHADER_VERSION_MAJOR(c.f), D3DSHADER_VERSION_MINOR(c.f))
  HM_U(Caps); HM_U(Caps2); HM_U(Caps3); HM_U(CursorCaps); HM_U(DevCaps); HM_U(PrimitiveMiscCaps);
  HM_U(RasterCaps); HM_U(ZCmpCaps); HM_U(SrcBlendCaps); HM_U(DestBlendCaps); HM_U(AlphaCmpCaps);
  HM_U(ShadeCaps); HM_U(TextureCaps); HM_U(TextureFilterCaps); HM_U(CubeTextureFilterCaps);
  HM_U(VolumeTextureFilterCaps); HM_U(TextureAddressCaps); HM_U(VolumeTextureAddressCaps); HM_U(LineCaps);
  HM_U(MaxTextureWidth); HM_U(MaxTextureHeight); HM_U(MaxVolumeExtent); HM_U(MaxTextureRepeat);
  HM_U(MaxTextureAspectRatio); HM_U(MaxAnisotropy); HM_F(MaxVertexW);
  g_Log.Printf("GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", static_cast<double>(c.GuardBandLeft),
               static_cast<double>(c.GuardBandTop), static_cast<double>(c.GuardBandRight),
               static_cast<double>(c.GuardBandBottom));
  HM_F(ExtentsAdjust); HM_U(StencilCaps); HM_U(FVFCaps); HM_U(TextureOpCaps); HM_U(MaxTextureBlendStages);
  HM_U(MaxSimultaneousTextures); HM_U(VertexProcessingCaps); HM_U(MaxActiveLights); HM_U(MaxUserClipPlanes);
  HM_U(MaxVertexBlendMatrices); HM_U(MaxVertexBlendMatrixIndex); HM_F(MaxPointSize); HM_U(MaxPrimitiveCount);
  HM_U(MaxVertexIndex); HM_U(MaxStreams); HM_U(MaxStreamStride); HM_V(VertexShaderVersion);
  HM_U(MaxVertexShaderConst); HM_V(PixelShaderVersion); HM_F(PixelShader1xMaxValue); HM_U(DevCaps2);
  HM_U(MasterAdapterOrdinal); HM_U(AdapterOrdinalInGroup); HM_U(NumberOfAdaptersInGroup); HM_U(DeclTypes);
  HM_U(NumSimultaneousRTs); HM_U(StretchRectFilterCaps); HM_U(VS20Caps.Caps);
  // These shader limits are signed in the structure and so are printed with the signed macro.
  HM_I(VS20Caps.DynamicFlowControlDepth); HM_I(VS20Caps.NumTemps); HM_I(VS20Caps.StaticFlowControlDepth);
  HM_U(PS20Caps.Caps); HM_I(PS20Caps.DynamicFlowControlDepth); HM_I(PS20Caps.NumTemps);
  HM_I(PS20Caps.StaticFlowControlDepth); HM_I(PS20Caps.NumInstructionSlots); HM_U(VertexTextureFilterCaps);
  HM_U(MaxVShaderInstructionsExecuted); HM_U(MaxPShaderInstructionsExecuted);
  HM_U(MaxVertexShader30InstructionSlots); HM_U(MaxPixelShader30InstructionSlots);
#undef HM_U
#undef HM_I
#undef HM_F
#undef HM_V
}

// Logs each texture format that the first adapter's hardware device accepts for the given usage
// over the given display format, and returns how many there were. The same table thus serves for
// plain textures and, with another usage, for render targets.
int CD3DApplication::LogTextureFormats(DWORD usage, D3DFORMAT displayFormat) {
  int count = 0;
  for (const NamedFormat& f : kTextureFormats)
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, displayFormat, usage, D3DRTYPE_TEXTURE, f.format))) {
      g_Log.Printf("%s\n", f.name);
      ++count;
    }
  return count;
}

// Works like the texture probe, but for depth-stencil surfaces. Acceptance here says only that the
// format exists with this display format; whether it can be paired with a certain render target is
// a separate Direct3D question.
int CD3DApplication::LogDepthFormats(D3DFORMAT displayFormat) {
  int count = 0;
  for (const NamedFormat& f : kDepthFormats)
    if (SUCCEEDED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, displayFormat, D3DUSAGE_DEPTHSTENCIL,
                                            D3DRTYPE_SURFACE, f.format))) {
      g_Log.Printf("%s\n", f.name);
      ++count;
    }
  return count;
}

// The management service's value when it was found, else what DirectDraw reports (0 when that
// fails).
DWORD CD3DApplication::GetVideoMemorySize() {
  // Both 0xFFFFFFFF and 0 count as "no value", so either one leads to the DirectDraw query.
  if (m_dwVideoMemory != 0xFFFFFFFFu && m_dwVideoMemory != 0) return m_dwVideoMemory;
  IDirectDraw7* dd = nullptr;
  if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&dd), IID_IDirectDraw7, nullptr)) || !dd) return 0;
  DDSCAPS2 caps;
  std::memset(&caps, 0, sizeof(caps));
  // Restricting the query to local video memory leaves out system memory that the adapter reaches
  // over the bus.
  caps.dwCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
  DWORD total = 0;
  // The null third argument skips the free amount; only the total is requested. It is set back to
  // 0 on failure, so the caller never gets a half-written value.
  if (FAILED(dd->GetAvailableVidMem(&caps, &total, nullptr))) total = 0;
  dd->Release();
  return total;
}
