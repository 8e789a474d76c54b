// A device that forwards every call to another one and counts the calls, so that tests can see
// which calls reach the device. The forwarders come from the device's own method list
// (D3D9_DEVICE_METHODS). With no inner device, calls answer D3DERR_NOTAVAILABLE and only the
// recorded state calls are of use. Any method returning HRESULT can be made to fail on demand.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "D3D9/D3D9.h"

namespace hmtest {

struct CountingDevice : public IDirect3DDevice9 {
  explicit CountingDevice(IDirect3DDevice9* pInner = nullptr) : m_pInner(pInner) {}
  virtual ~CountingDevice() = default;

  // Every call by method name.
  std::map<std::string, int> m_Calls;
  // State calls with their arguments, in order: "RS 7 1", "TSS 0 1 4", "SS 0 5 2", "TF 2", "CP 0".
  std::vector<std::string> m_StateCalls;

  int Calls(const std::string& name) const {
    auto it = m_Calls.find(name);
    return it == m_Calls.end() ? 0 : it->second;
  }
  // Methods that answer D3DERR_OUTOFVIDEOMEMORY without reaching the device.
  std::map<std::string, bool> m_Failing;
  bool Fails(const char* name) const { return m_Failing.count(name) && m_Failing.at(name); }

  void ClearCounts() {
    m_Calls.clear();
    m_StateCalls.clear();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObj) override {
    if (!ppvObj) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
      *ppvObj = this;
      return S_OK;
    }
    *ppvObj = nullptr;
    return E_NOINTERFACE;
  }
  // The test owns the wrapper; its count is not the device's.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // Each method: counted, failed on demand (those returning HRESULT), recorded (the state calls),
  // forwarded.
#define HM_COUNTING_FORWARD(R, name, params, args)                                            \
  R STDMETHODCALLTYPE name params override {                                                    \
    return Forward<R, std::string_view(#R) == "HRESULT">(                                      \
        #name, [&] { [this](const auto&... a) { Observe(#name, a...); } args; },                \
        [&] { return m_pInner->name args; });                                                  \
  }
  D3D9_DEVICE_METHODS(HM_COUNTING_FORWARD)
#undef HM_COUNTING_FORWARD

  IDirect3DDevice9* m_pInner;

 private:
  void Tally(const char* name) { ++m_Calls[name]; }
  template <class R, bool kHresult, class Observed, class Call>
  R Forward(const char* name, Observed observed, Call call) {
    Tally(name);
    if constexpr (kHresult) {
      if (Fails(name)) return D3DERR_OUTOFVIDEOMEMORY;
    }
    observed();
    if constexpr (std::is_void_v<R>) {
      if (m_pInner) call();
    } else if constexpr (kHresult) {
      return m_pInner ? call() : D3DERR_NOTAVAILABLE;
    } else {
      return m_pInner ? call() : R{};
    }
  }
  void Record(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0) {
    char line[64];
    std::snprintf(line, sizeof(line), fmt, a, b, c);
    m_StateCalls.push_back(line);
  }
  // The recorded state calls; every other call records nothing.
  static bool Is(const char* name, const char* which) { return std::strcmp(name, which) == 0; }
  void Observe(const char* name, D3DRENDERSTATETYPE s, DWORD v) {
    if (Is(name, "SetRenderState")) Record("RS %u %u", s, v);
  }
  void Observe(const char* name, DWORD st, D3DTEXTURESTAGESTATETYPE t, DWORD v) {
    if (Is(name, "SetTextureStageState")) Record("TSS %u %u %u", st, t, v);
  }
  void Observe(const char* name, DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) {
    if (Is(name, "SetSamplerState")) Record("SS %u %u %u", s, t, v);
  }
  void Observe(const char* name, D3DTRANSFORMSTATETYPE t, const D3DMATRIX*) {
    if (Is(name, "SetTransform")) Record("TF %u", t);
  }
  void Observe(const char* name, DWORD i, const float*) {
    if (Is(name, "SetClipPlane")) Record("CP %u", i);
  }
  template <class... A>
  void Observe(const char*, const A&...) {}
};

}  // namespace hmtest
