#include "Wmi/Wmi.h"

#include <cwctype>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"

namespace {

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

struct Controller {
  std::wstring name, pnpDeviceId;
  bool hasMemory;
  ULONG memory;
};

// The GL renderer's name, as the Direct3D adapter reports it.
std::string RendererName() {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return std::string();
  D3DADAPTER_IDENTIFIER9 id;
  std::memset(&id, 0, sizeof id);
  std::string name;
  if (d3d->GetAdapterCount() > 0 && SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &id))) name = id.Description;
  d3d->Release();
  return name;
}

class ClassObject : public ComObject<IWbemClassObject, IID_IWbemClassObject> {
 public:
  explicit ClassObject(const Controller& c) : m_c(c) {}
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* v, CIMTYPE* type, LONG*) override {
    if (!name || !v) return WBEM_E_INVALID_PARAMETER;
    VariantInit(v);
    const std::wstring n(name);
    if (n == L"Name" || n == L"Caption" || n == L"PNPDeviceID") {
      v->vt = VT_BSTR;
      v->bstrVal = SysAllocString((n == L"PNPDeviceID" ? m_c.pnpDeviceId : m_c.name).c_str());
      if (type) *type = VT_BSTR;
      return WBEM_S_NO_ERROR;
    }
    if (n == L"AdapterRAM") {
      if (m_c.hasMemory) {
        v->vt = VT_UI4;
        v->ulVal = m_c.memory;
      } else {
        v->vt = VT_NULL;
      }
      if (type) *type = VT_UI4;
      return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
  }

 private:
  Controller m_c;
};

class Enumerator : public ComObject<IEnumWbemClassObject, IID_IEnumWbemClassObject> {
 public:
  explicit Enumerator(std::vector<Controller> list) : m_list(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_next = 0;
    return WBEM_S_NO_ERROR;
  }
  HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    ULONG n = 0;
    for (; n < count && m_next < m_list.size(); ++n) objects[n] = new ClassObject(m_list[m_next++]);
    *returned = n;
    return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<Controller> m_list;
  size_t m_next = 0;
};

class Services : public ComObject<IWbemServices, IID_IWbemServices> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR filter, LONG, IWbemContext*,
                                               IEnumWbemClassObject** ppEnum) override {
    if (!ppEnum || !filter) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (std::wstring(filter) != L"Win32_VideoController") return WBEM_E_INVALID_CLASS;
    std::vector<Controller> list;
    const std::vector<Platform::VideoAdapter> adapters = Platform::VideoAdapters();
    for (size_t i = 0; i < adapters.size(); ++i) {
      const Platform::VideoAdapter& a = adapters[i];
      Controller c;
      std::string name = a.name;
      // The renderer draws on the first adapter, so its name is that adapter's.
      if (i == 0) {
        const std::string renderer = RendererName();
        if (!renderer.empty()) name = renderer;
      }
      c.name = Widen(name);
      c.pnpDeviceId = Widen(a.pnpDeviceId);
      c.hasMemory = a.hasMemory;
      c.memory = static_cast<ULONG>(a.memory > 0xFFFFFFFFull ? 0xFFFFFFFFull : a.memory);
      list.push_back(c);
    }
    *ppEnum = new Enumerator(std::move(list));
    return WBEM_S_NO_ERROR;
  }
};

class Locator : public ComObject<IWbemLocator, IID_IWbemLocator> {
 public:
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                                          IWbemContext*, IWbemServices** ppNamespace) override {
    if (!ppNamespace || !resource) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    std::wstring ns(resource);
    for (wchar_t& ch : ns) ch = static_cast<wchar_t>(std::towlower(ch));
    if (ns.rfind(L"\\\\.\\", 0) == 0) ns = ns.substr(4);
    if (ns != L"root\\cimv2") return WBEM_E_INVALID_NAMESPACE;
    *ppNamespace = new Services();
    return WBEM_S_NO_ERROR;
  }
};

HRESULT MakeLocator(const GUID& riid, LPVOID* ppv) {
  Locator* l = new Locator();
  const HRESULT hr = l->QueryInterface(riid, ppv);
  l->Release();
  return hr;
}

const bool s_bRegistered = Platform::RegisterComClass(CLSID_WbemLocator, MakeLocator);

}  // namespace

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

HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
  VariantInit(pvarg);
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) {
  (void)s_bRegistered;
  return pProxy ? S_OK : E_INVALIDARG;
}
