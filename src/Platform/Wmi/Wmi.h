// WMI: the Win32_VideoController class over what Linux knows of its graphics adapters (DRM
// sysfs, the GL renderer's name), and the WmiMonitorID class over the monitors' EDIDs (XRandR).
// Only what the programs use.
#pragma once

#include "Windows/WinCom.h"
#include "Windows/WinModules.h"
#include "Windows/Windows.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef unsigned short VARTYPE;
typedef LONG CIMTYPE;
#define VT_EMPTY 0
#define VT_NULL 1
#define VT_I4 3
#define VT_BSTR 8
#define VT_UI4 19
#define VT_ARRAY 0x2000

// One-dimensional arrays of VT_I4 or VT_UI4 only.
typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;
typedef struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

typedef struct tagVARIANT {
  VARTYPE vt;
  union {
    LONG lVal;
    ULONG ulVal;
    BSTR bstrVal;
    SAFEARRAY* parray;
  };
} VARIANT;

// nullptr for another element type than VT_I4 or VT_UI4.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
#define DISP_E_BADINDEX static_cast<HRESULT>(0x8002000Bu)

BSTR SysAllocString(const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);

#define WBEM_S_NO_ERROR S_OK
#define WBEM_S_FALSE S_FALSE
#define WBEM_E_FAILED static_cast<HRESULT>(0x80041001u)
#define WBEM_E_NOT_FOUND static_cast<HRESULT>(0x80041002u)
#define WBEM_E_INVALID_NAMESPACE static_cast<HRESULT>(0x8004100Eu)
#define WBEM_E_INVALID_CLASS static_cast<HRESULT>(0x80041010u)
#define WBEM_E_INVALID_PARAMETER static_cast<HRESULT>(0x80041008u)
#define WBEM_E_INVALID_QUERY static_cast<HRESULT>(0x80041017u)
#define WBEM_E_INVALID_QUERY_TYPE static_cast<HRESULT>(0x80041018u)
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_INFINITE (-1)
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHZ_NONE 0
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define EOAC_NONE 0

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
inline constexpr GUID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {DC12A687-737F-11CF-884D-00AA004B2E24}
inline constexpr GUID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {9556DC99-828C-11CF-A37E-00AA003240C7}
inline constexpr GUID IID_IWbemServices = {0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
// {027947E1-D731-11CE-A357-000000000001}
inline constexpr GUID IID_IEnumWbemClassObject = {0x027947E1, 0xD731, 0x11CE,
                                                  {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
// {DC12A681-737F-11CF-884D-00AA004B2E24}
inline constexpr GUID IID_IWbemClassObject = {0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

struct IWbemContext;

// One instance: its properties by name.
struct IWbemClassObject : public IUnknown {
  // VT_BSTR for texts, VT_UI4 for AdapterRAM, VT_I4 for uint16 numbers and VT_ARRAY | VT_I4
  // for uint16 arrays (as WMI hands them), VT_NULL for a property without a value;
  // WBEM_E_NOT_FOUND for a name the class lacks.
  STDMETHOD(Get)(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) PURE;
};

struct IEnumWbemClassObject : public IUnknown {
  STDMETHOD(Reset)() PURE;
  // Up to uCount objects at once (the timeout is not needed: the list is made at once);
  // WBEM_S_FALSE when fewer than asked were left.
  STDMETHOD(Next)(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) PURE;
};

struct IWbemServices : public IUnknown {
  // The namespace's one class only (WBEM_E_INVALID_CLASS otherwise).
  // root\cimv2: "Win32_VideoController", one instance per adapter of the system, the rendering
  // one first, with Name (the GL renderer's name for it, else its driver's), PNPDeviceID and
  // AdapterRAM (bytes, capped at 4 GiB - 1; null when unknown).
  // root\wmi: "WmiMonitorID", one instance per monitor whose EDID reads (none headless or
  // under Xvfb), in monitor order, with InstanceName "DISPLAY\<model>\1&0&UID<index>_0" (model
  // and index as EnumDisplayDevicesA's monitor DeviceID), UserFriendlyNameLength (13, 0 when the
  // EDID names no monitor) and UserFriendlyName (13 numbers: the name's bytes, then zeros; null
  // when the EDID names no monitor). The class's other properties are not offered.
  STDMETHOD(CreateInstanceEnum)(const BSTR strFilter, LONG lFlags, IWbemContext* pCtx,
                                IEnumWbemClassObject** ppEnum) PURE;
  // "SELECT * FROM <class>" in language "WQL" (any case) only, then as CreateInstanceEnum:
  // WBEM_E_INVALID_QUERY_TYPE for another language, WBEM_E_INVALID_QUERY for another query. The
  // flags make no difference: the list is made at once.
  STDMETHOD(ExecQuery)(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
                       IEnumWbemClassObject** ppEnum) PURE;
};

struct IWbemLocator : public IUnknown {
  // Only the namespaces root\cimv2 and root\wmi (any case, with or without "\\.\"); no
  // credentials needed.
  STDMETHOD(ConnectServer)(const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword,
                           const BSTR strLocale, LONG lSecurityFlags, const BSTR strAuthority, IWbemContext* pCtx,
                           IWbemServices** ppNamespace) PURE;
};

// Nothing to set: the query runs in-process. Always S_OK for a proxy given.
HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR* pServerPrincName,
                          DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthInfo, DWORD dwCapabilities);
