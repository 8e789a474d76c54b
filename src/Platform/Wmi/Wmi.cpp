/*
 * Answers WMI requests inside the process. A Locator, made through the registered COM class, turns
 * a namespace into a Services object bound to one class name and one function that gathers its
 * instances. Each enumeration or query calls that function once and gives the result to an
 * Enumerator, which hands out ClassObjects whose Get copies a property into a VARIANT. The BSTR,
 * VARIANT and SAFEARRAY functions further down allocate and free those values, so what Get hands
 * out must be given back through VariantClear or its parts.
 */
#include "Wmi/Wmi.h"

#include <cwctype>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"

namespace {

// Copies byte by byte without decoding, so only ASCII text is sure to keep its meaning.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring Lower(std::wstring s) {
  for (wchar_t& ch : s) ch = static_cast<wchar_t>(std::towlower(ch));
  return s;
}

// One property's value: a text, a number or an array of numbers of the given VARIANT type.
struct Property {
  std::wstring name;
  // Decides which of the members below holds the value; the others stay empty or zero.
  VARTYPE vt;
  std::wstring text;
  LONG number = 0;
  std::vector<LONG> numbers;
};
typedef std::vector<Property> Instance;

Property Text(const wchar_t* name, const std::wstring& text) { return Property{name, VT_BSTR, text, 0, {}}; }
Property Number(const wchar_t* name, VARTYPE vt, LONG n) { return Property{name, vt, L"", n, {}}; }
// A property that exists without a value: Get succeeds with VT_NULL, unlike an unknown name, which
// gives WBEM_E_NOT_FOUND.
Property Null(const wchar_t* name) { return Property{name, VT_NULL, L"", 0, {}}; }
Property Numbers(const wchar_t* name, std::vector<LONG> n) {
  return Property{name, VT_ARRAY | VT_I4, L"", 0, std::move(n)};
}

// The GL renderer's name, as the Direct3D adapter reports it.
std::string RendererName() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return std::string();
  D3DADAPTER_IDENTIFIER9 id;
  std::memset(&id, 0, sizeof id);
  std::string name;
  // On any failure the name stays empty, which tells VideoControllers to keep the adapter's own
  // name.
  if (d3d->GetAdapterCount() > 0 && SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &id))) name = id.Description;
  d3d->Release();
  return name;
}

std::vector<Instance> VideoControllers() {
  std::vector<Instance> list;
  const std::vector<Platform::VideoAdapter> adapters = Platform::VideoAdapters();
  for (size_t i = 0; i < adapters.size(); ++i) {
    const Platform::VideoAdapter& a = adapters[i];
    std::string name = a.name;
    // The renderer draws on the first adapter, so its name is that adapter's.
    if (i == 0) {
      const std::string renderer = RendererName();
      if (!renderer.empty()) name = renderer;
    }
    // Capped before narrowing: 6 GiB is 0x180000000, which a bare cast would cut to 0x80000000 and
    // so report as 2 GiB. The later cast to LONG keeps the bits, so a VT_UI4 value must be read
    // through ulVal.
    const ULONG memory = static_cast<ULONG>(a.memory > 0xFFFFFFFFull ? 0xFFFFFFFFull : a.memory);
    list.push_back({Text(L"Name", Widen(name)), Text(L"Caption", Widen(name)), Text(L"PNPDeviceID", Widen(a.pnpDeviceId)),
                    a.hasMemory ? Number(L"AdapterRAM", VT_UI4, static_cast<LONG>(memory)) : Null(L"AdapterRAM")});
  }
  return list;
}

std::vector<Instance> MonitorIds() {
  constexpr size_t kNameLength = 13;
  std::vector<Instance> list;
  for (const Platform::MonitorIdentity& m : Platform::MonitorIdentities()) {
    Instance o{Text(L"InstanceName", Widen("DISPLAY\\" + m.model + "\\1&0&UID" + std::to_string(m.index) + "_0"))};
    if (m.name.empty()) {
      o.push_back(Number(L"UserFriendlyNameLength", VT_I4, 0));
      o.push_back(Null(L"UserFriendlyName"));
    } else {
      // The array has 13 entries whatever the name's length: "HDMI" gives 72, 68, 77, 73 and nine
      // zeros. A name of 13 bytes or more fills it with no closing zero, so readers must go by the
      // length property.
      std::vector<LONG> bytes(kNameLength, 0);
      // The cast through unsigned char keeps bytes above 127 positive.
      for (size_t i = 0; i < m.name.size() && i < kNameLength; ++i) bytes[i] = static_cast<unsigned char>(m.name[i]);
      o.push_back(Number(L"UserFriendlyNameLength", VT_I4, static_cast<LONG>(kNameLength)));
      o.push_back(Numbers(L"UserFriendlyName", std::move(bytes)));
    }
    list.push_back(std::move(o));
  }
  return list;
}

// Holds its own copy of the instance, so it stays valid after the Enumerator that made it is gone.
class ClassObject : public ComObject<IWbemClassObject, IID_IWbemClassObject> {
 public:
  explicit ClassObject(const Instance& o) : m_o(o) {}
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* v, CIMTYPE* type, LONG*) override {
    if (!name || !v) return WBEM_E_INVALID_PARAMETER;
    // Overwrites without freeing, so the caller must have cleared any earlier value. For an
    // unknown name the VARIANT is left as VT_EMPTY.
    VariantInit(v);
    for (const Property& p : m_o) {
      // Property names are compared with exact case, unlike class names and namespaces.
      if (p.name != name) continue;
      if (p.vt == VT_BSTR) {
        // A fresh string for the caller to free; the stored text is not shared.
        v->bstrVal = SysAllocString(p.text.c_str());
      } else if (p.vt == (VT_ARRAY | VT_I4)) {
        v->parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(p.numbers.size()));
        for (LONG i = 0; i < static_cast<LONG>(p.numbers.size()); ++i)
          SafeArrayPutElement(v->parray, &i, const_cast<LONG*>(&p.numbers[static_cast<size_t>(i)]));
      } else {
        // Numbers and VT_NULL both come here; for the latter the number is 0.
        v->lVal = p.number;
      }
      v->vt = p.vt;
      if (type) *type = p.vt;
      return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
  }

 private:
  Instance m_o;
};

class Enumerator : public ComObject<IEnumWbemClassObject, IID_IEnumWbemClassObject> {
 public:
  explicit Enumerator(std::vector<Instance> list) : m_list(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE Reset() override {
    // Rewinds over the same list; the adapters or monitors are not read again.
    m_next = 0;
    return WBEM_S_NO_ERROR;
  }
  HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    ULONG n = 0;
    for (; n < count && m_next < m_list.size(); ++n) objects[n] = new ClassObject(m_list[m_next++]);
    *returned = n;
    // With two instances left, asking for five returns two and WBEM_S_FALSE. Asking for exactly
    // two gives WBEM_S_NO_ERROR, and the end shows only at the next call.
    return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<Instance> m_list;
  size_t m_next = 0;
};

class Services : public ComObject<IWbemServices, IID_IWbemServices> {
 public:
  // The namespace's class and where its instances come from.
  Services(const wchar_t* cls, std::vector<Instance> (*instances)()) : m_class(cls), m_instances(instances) {}
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR filter, LONG, IWbemContext*,
                                               IEnumWbemClassObject** ppEnum) override {
    if (!ppEnum || !filter) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (Lower(filter) != Lower(m_class)) return WBEM_E_INVALID_CLASS;
    *ppEnum = new Enumerator(m_instances());
    return WBEM_S_NO_ERROR;
  }
  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext* ctx,
                                      IEnumWbemClassObject** ppEnum) override {
    if (!ppEnum || !language || !query) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (Lower(language) != L"wql") return WBEM_E_INVALID_QUERY_TYPE;
    // SELECT * FROM <class>, the words apart by blanks.
    std::vector<std::wstring> words;
    std::wstring word;
    // The loop also visits the closing zero, so that the last word is stored before the break.
    for (const wchar_t* c = query;; ++c) {
      if (*c && !std::iswspace(*c)) {
        word += *c;
        continue;
      }
      // The test for an empty word lets runs of blanks, and blanks at either end, count as one
      // separation.
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (!*c) break;
    }
    // Exactly four words pass, so a WHERE clause, a list of properties or "SELECT*FROM" without
    // blanks is refused.
    if (words.size() != 4 || Lower(words[0]) != L"select" || words[1] != L"*" || Lower(words[2]) != L"from")
      return WBEM_E_INVALID_QUERY;
    BSTR cls = SysAllocString(words[3].c_str());
    // The class name is checked there, so a well-formed query for another class gives
    // WBEM_E_INVALID_CLASS.
    const HRESULT hr = CreateInstanceEnum(cls, 0, ctx, ppEnum);
    SysFreeString(cls);
    return hr;
  }

 private:
  std::wstring m_class;
  std::vector<Instance> (*m_instances)();
};

class Locator : public ComObject<IWbemLocator, IID_IWbemLocator> {
 public:
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                                          IWbemContext*, IWbemServices** ppNamespace) override {
    if (!ppNamespace || !resource) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    std::wstring ns = Lower(resource);
    // Drops the four characters of the local machine prefix: "\\.\ROOT\CIMV2" becomes
    // "root\cimv2".
    if (ns.rfind(L"\\\\.\\", 0) == 0) ns = ns.substr(4);
    if (ns == L"root\\cimv2") *ppNamespace = new Services(L"Win32_VideoController", VideoControllers);
    else if (ns == L"root\\wmi") *ppNamespace = new Services(L"WmiMonitorID", MonitorIds);
    else return WBEM_E_INVALID_NAMESPACE;
    return WBEM_S_NO_ERROR;
  }
};

HRESULT MakeLocator(const GUID& riid, LPVOID* ppv) {
  Locator* l = new Locator();
  const HRESULT hr = l->QueryInterface(riid, ppv);
  // Gives up the creation reference: after a successful query the caller's own reference remains,
  // after a failed one the object goes.
  l->Release();
  return hr;
}

const bool s_bRegistered = Platform::RegisterComClass(CLSID_WbemLocator, MakeLocator);

}  // namespace

// A plain zero-terminated array with no length in front, so text ends at its first zero. Free it
// with SysFreeString, which matches the new[] here.
BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  const size_t n = std::wcslen(psz);
  BSTR b = new OLECHAR[n + 1];
  std::memcpy(b, psz, (n + 1) * sizeof(OLECHAR));
  return b;
}

void SysFreeString(BSTR bstrString) { delete[] bstrString; }

void VariantInit(VARIANT* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  if (vt != VT_I4 && vt != VT_UI4) return nullptr;
  SAFEARRAY* a = new SAFEARRAY();
  a->cDims = 1;
  a->cbElements = sizeof(LONG);
  a->rgsabound[0].cElements = cElements;
  a->rgsabound[0].lLbound = lLbound;
  // Elements start at zero, and an empty array still gets one slot, so that pvData points to real
  // storage.
  a->pvData = new LONG[cElements ? cElements : 1]();
  return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  delete[] static_cast<LONG*>(psa->pvData);
  delete psa;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: 13 elements from 0 give 12, and an empty array from 0 gives -1, so a
// loop from lower to upper bound does not run.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plUbound = static_cast<LONG>(psa->rgsabound[0].lLbound + static_cast<long long>(psa->rgsabound[0].cElements) - 1);
  return S_OK;
}

namespace {

LONG* Element(SAFEARRAY* psa, const LONG* index) {
  if (!psa || !index) return nullptr;
  // Widened first so that the subtraction cannot overflow. With a lower bound of 5, index 7 is
  // offset 2.
  const long long i = static_cast<long long>(*index) - psa->rgsabound[0].lLbound;
  if (i < 0 || i >= static_cast<long long>(psa->rgsabound[0].cElements)) return nullptr;
  return static_cast<LONG*>(psa->pvData) + i;
}

}  // namespace

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  LONG* e = Element(psa, rgIndices);
  if (!e) return DISP_E_BADINDEX;
  // Copies one LONG, so pv must have room for that much.
  std::memcpy(pv, e, sizeof *e);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  LONG* e = Element(psa, rgIndices);
  if (!e) return DISP_E_BADINDEX;
  std::memcpy(e, pv, sizeof *e);
  return S_OK;
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
  if (pvarg->vt & VT_ARRAY) SafeArrayDestroy(pvarg->parray);
  // Leaves VT_EMPTY behind, so clearing the same VARIANT twice does not free twice.
  VariantInit(pvarg);
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) {
  (void)s_bRegistered;
  return pProxy ? S_OK : E_INVALIDARG;
}
