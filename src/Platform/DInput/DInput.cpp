// The DirectInput objects: reference counts, the device's acquisition and its data format.
#include "DInput/DInput.h"

#include <atomic>
#include <cstring>

#include "DInput/DInputInternal.h"
#include "DInput/DInputTest.h"

namespace {

// Trivially destructible, so objects released by static destructors of other files still count.
std::atomic<unsigned> g_live{0};
// S_OK until a test sets it; only a failure code makes DirectInput8Create give up.
std::atomic<HRESULT> g_creationFailure{S_OK};

// Not const, because rgodf in DIDATAFORMAT points to non-const objects. The buttons have a null
// GUID, which SameGuid matches only with another null.
DIOBJECTDATAFORMAT g_mouseObjects[] = {
    {&GUID_XAxis, DIMOFS_X, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, DIMOFS_Y, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, DIMOFS_Z, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, DIMOFS_BUTTON0, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, DIMOFS_BUTTON1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, DIMOFS_BUTTON2, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, DIMOFS_BUTTON3, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};

bool SameGuid(const GUID* a, const GUID* b) {
  if (!a || !b) return a == b;
  return IsEqualGUID(*a, *b);
}

// A format describes the mouse state when it lists the same objects at the same places.
bool IsMouseFormat(const DIDATAFORMAT& f) {
  const DIDATAFORMAT& m = c_dfDIMouse;
  if (f.dwSize != sizeof(DIDATAFORMAT) || f.dwObjSize != sizeof(DIOBJECTDATAFORMAT)) return false;
  // The object counts must agree before the loop below, which indexes the caller's list by the
  // standard count. Order matters too: the same objects listed in another order are refused.
  if (f.dwFlags != m.dwFlags || f.dwDataSize != m.dwDataSize || f.dwNumObjs != m.dwNumObjs || !f.rgodf) return false;
  for (DWORD i = 0; i < m.dwNumObjs; ++i) {
    const DIOBJECTDATAFORMAT& a = f.rgodf[i];
    const DIOBJECTDATAFORMAT& b = m.rgodf[i];
    if (!SameGuid(a.pguid, b.pguid) || a.dwOfs != b.dwOfs || a.dwType != b.dwType || a.dwFlags != b.dwFlags)
      return false;
  }
  return true;
}

// Each device made here keeps a reference to this object, so it lives on after the program's own
// release while a device is in use.
class DirectInput8 : public ComObject<IDirectInput8A, IID_IDirectInput8A> {
 public:
  DirectInput8() { ++g_live; }
  HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID rguid, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override;

 protected:
  ~DirectInput8() override { --g_live; }

 private:
};

// A device needs a format before it can be acquired, and reads its source only while acquired. The
// format cannot change in between, so dataSize_ holds for the whole acquisition. lost_ is a mark
// on an acquired device that the next GetDeviceState reports.
class MouseDevice : public ComObject<IDirectInputDevice8A, IID_IDirectInputDevice8A> {
 public:
  explicit MouseDevice(DirectInput8* parent) : parent_(parent), source_(dinput::CreateMouseSource()) {
    parent_->AddRef();
    ++g_live;
  }
  HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT f) override {
    if (!f) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    if (!IsMouseFormat(*f)) return DIERR_INVALIDPARAM;
    dataSize_ = f->dwDataSize;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE Acquire() override {
    if (!dataSize_) return DIERR_INVALIDPARAM;
    if (acquired_) return DI_NOEFFECT;
    acquired_ = true;
    lost_ = false;
    // Without this the first read would jump by whatever the mouse did while the device was not
    // acquired.
    source_->Restart();
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE Unacquire() override {
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;
    return DI_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD cbData, LPVOID lpvData) override {
    // The size can be checked only once a format is set; before that the device cannot be
    // acquired, so a call with a buffer ends in DIERR_NOTACQUIRED.
    if (!lpvData || (dataSize_ && cbData != dataSize_)) return DIERR_INVALIDPARAM;
    // A loss is told once: both flags are cleared, so later reads answer DIERR_NOTACQUIRED until
    // the program acquires again.
    if (lost_) {
      lost_ = false;
      acquired_ = false;
      return DIERR_INPUTLOST;
    }
    if (!acquired_) return DIERR_NOTACQUIRED;
    DIMOUSESTATE s;
    std::memset(&s, 0, sizeof(s));
    source_->Read(&s.lX, &s.lY, &s.lZ, s.rgbButtons);
    // An acquired device has a format, and IsMouseFormat lets in just the size of DIMOUSESTATE, 16
    // bytes, so cbData was checked against the size copied here.
    std::memcpy(lpvData, &s, sizeof(s));
    return DI_OK;
  }

  void Lose() {
    if (acquired_) lost_ = true;
  }

 protected:
  ~MouseDevice() override {
    --g_live;
    // This may destroy the DirectInput8, when the program has let go of it already.
    parent_->Release();
  }

 private:
  DirectInput8* parent_;
  std::unique_ptr<dinput::MouseSource> source_;
  DWORD dataSize_ = 0;  // 0 until a data format is set
  bool acquired_ = false;
  bool lost_ = false;
};

HRESULT DirectInput8::CreateDevice(REFGUID rguid, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (outer) return DIERR_NOAGGREGATION;
  if (rguid != GUID_SysMouse) return DIERR_DEVICENOTREG;
  *out = new MouseDevice(this);
  return DI_OK;
}

}  // namespace

const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS,
                                  sizeof(DIMOUSESTATE),  sizeof(g_mouseObjects) / sizeof(g_mouseObjects[0]),
                                  g_mouseObjects};

HRESULT DirectInput8Create(HINSTANCE hinst, DWORD dwVersion, REFIID riidltf, LPVOID* ppvOut, LPUNKNOWN punkOuter) {
  if (!ppvOut) return DIERR_INVALIDPARAM;
  *ppvOut = nullptr;
  if (punkOuter) return DIERR_NOAGGREGATION;
  if (!hinst) return DIERR_INVALIDPARAM;
  // Just 0x0800 passes the two tests: 0x0700 is too old, 0x0900 too new.
  if (dwVersion < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
  if (dwVersion > 0x0800) return DIERR_BETADIRECTINPUTVERSION;
  if (riidltf != IID_IDirectInput8A) return DIERR_NOINTERFACE;
  if (FAILED(g_creationFailure.load())) return g_creationFailure.load();
  *ppvOut = static_cast<IDirectInput8A*>(new DirectInput8());
  return DI_OK;
}

namespace Platform {
namespace DInputTest {
void LoseInput(IDirectInputDevice8A* device) {
  // A null pointer or a device of another class casts to null and is left alone.
  if (MouseDevice* m = dynamic_cast<MouseDevice*>(device)) m->Lose();
}
void FailCreation(HRESULT result) { g_creationFailure = result; }
unsigned LiveObjects() { return g_live.load(); }
}  // namespace DInputTest
}  // namespace Platform
