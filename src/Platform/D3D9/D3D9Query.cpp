// Occlusion queries over GL samples-passed queries.
#include "D3D9/D3D9Device.h"

namespace d3d9impl {

namespace {

// Wraps one GL query object, created and deleted with the device's context current. Issue moves it
// between counting (active_) and finished (ended_), and GetData reads a count only in the finished
// state. A new Begin clears ended_, which withdraws the earlier result.
class QueryImpl : public IDirect3DQuery9, public Object {
 public:
  explicit QueryImpl(DeviceImpl* device) : Object(device, D3DPOOL_MANAGED, nullptr, false) {
    device_->Current();
    glGenQueries(1, &query_);
  }
  ~QueryImpl() override {
    // A query still counting is ended before its deletion, so the samples-passed target is free
    // for the next query.
    if (active_) {
      device_->Current();
      glEndQuery(GL_SAMPLES_PASSED);
    }
    if (query_) {
      device_->Current();
      glDeleteQueries(1, &query_);
    }
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DQuery9) {
      *ppv = static_cast<IDirect3DQuery9*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  HM_D3D9_UNKNOWN_METHODS

  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
    if (!ppDevice) return D3DERR_INVALIDCALL;
    *ppDevice = device_->Iface();
    (*ppDevice)->AddRef();
    return D3D_OK;
  }
  D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_OCCLUSION; }
  DWORD GetDataSize() override { return sizeof(DWORD); }

  // Begin while running starts the count again; End without Begin ends an empty count.
  HRESULT Issue(DWORD flags) override {
    device_->Current();
    if (flags & D3DISSUE_BEGIN) {
      if (active_) glEndQuery(GL_SAMPLES_PASSED);
      glBeginQuery(GL_SAMPLES_PASSED, query_);
      active_ = true;
      ended_ = false;
    } else if (flags & D3DISSUE_END) {
      if (!active_) {
        glBeginQuery(GL_SAMPLES_PASSED, query_);
        active_ = true;
      }
      glEndQuery(GL_SAMPLES_PASSED);
      active_ = false;
      ended_ = true;
    } else {
      return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
  }

  // Polls without blocking: S_FALSE means the count is not ready and the caller should ask again.
  // With D3DGETDATA_FLUSH the queued commands are pushed out, so that a polling loop does not wait
  // on work still unsubmitted.
  HRESULT GetData(void* pData, DWORD size, DWORD flags) override {
    if (device_->IsLost()) return D3DERR_DEVICELOST;
    if (!ended_) return D3DERR_INVALIDCALL;
    // A null pointer or a size of 0 just asks whether the result is ready; a buffer of 1 to 3
    // bytes is refused.
    if (pData && size != 0 && size < sizeof(DWORD)) return D3DERR_INVALIDCALL;
    device_->Current();
    GLuint available = 0;
    glGetQueryObjectuiv(query_, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) {
      if (flags & D3DGETDATA_FLUSH) glFlush();
      return S_FALSE;
    }
    GLuint samples = 0;
    glGetQueryObjectuiv(query_, GL_QUERY_RESULT, &samples);
    if (pData && size >= sizeof(DWORD)) *static_cast<DWORD*>(pData) = samples;
    return S_OK;
  }

 private:
  GLuint query_ = 0;
  bool active_ = false;
  bool ended_ = false;
};

}  // namespace

HRESULT DeviceImpl::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** ppQuery) {
  // A null ppQuery asks whether the type is supported, so nothing is created for it.
  if (type != D3DQUERYTYPE_OCCLUSION) {
    if (ppQuery) *ppQuery = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  if (!ppQuery) return D3D_OK;
  *ppQuery = new QueryImpl(this);
  return D3D_OK;
}

}  // namespace d3d9impl
