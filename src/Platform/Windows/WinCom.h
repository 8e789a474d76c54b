// COM basics shared by the COM-style platform families (Direct3D 9, DirectSound, ...).
#pragma once

#include <atomic>
#include <cstring>

#include "Windows/WinTypes.h"

#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Reference-counted object: the base of every COM-style interface.
struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObj) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  virtual ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// The reference count of an object that implements the interfaces Is... (AddRef and Release of
// all of them): it starts with one reference, and the last Release calls LastRelease, which
// deletes the object unless the object says otherwise.
template <class... Is>
class ComRefCounted : public Is... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --m_refs;
    if (n == 0) LastRelease();
    return n;
  }

 protected:
  ~ComRefCounted() override = default;
  virtual void LastRelease() { delete this; }

 private:
  std::atomic<ULONG> m_refs{1};
};

// IUnknown for an object that implements the one interface I (identified by Iid): answers
// QueryInterface for it and IUnknown, counted as above.
template <class I, const GUID& Iid>
class ComObject : public ComRefCounted<I> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == Iid) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  ~ComObject() override = default;
};

// Opaque region data (only ever passed as NULL by our callers).
typedef struct _RGNDATA RGNDATA;
