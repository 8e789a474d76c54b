#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "D3DShader/ShaderProgram.h"
#include "Windows/Windows.h"
#include "D3DX9/D3DX9Shader.h"
#include "D3DX9/D3DXShaderInternal.h"

namespace d3dx {

using d3dshader::Constant;
using d3dshader::RegisterSet;

std::vector<d3dshader::Macro> Macros(const D3DXMACRO* defines) {
  std::vector<d3dshader::Macro> out;
  for (const D3DXMACRO* m = defines; m && m->Name; ++m) out.push_back({m->Name, m->Definition ? m->Definition : ""});
  return out;
}

bool IncludeBridge::Open(bool system, const std::string& name, std::string* contents) {
  if (!inc_) return false;
  LPCVOID data = nullptr;
  UINT bytes = 0;
  if (FAILED(inc_->Open(system ? D3DXINC_SYSTEM : D3DXINC_LOCAL, name.c_str(), nullptr, &data, &bytes)) || !data)
    return false;
  contents->assign(static_cast<const char*>(data), bytes);
  inc_->Close(data);
  return true;
}

HRESULT MakeBuffer(const void* data, size_t bytes, LPD3DXBUFFER* out) {
  HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(bytes), out);
  if (FAILED(hr)) return hr;
  if (bytes) std::memcpy((*out)->GetBufferPointer(), data, bytes);
  return D3D_OK;
}

HRESULT MakeTextBuffer(const std::string& text, LPD3DXBUFFER* out) { return MakeBuffer(text.c_str(), text.size() + 1, out); }

namespace {

// Value index of (element, row, column) and its register slot under the constant's class; a
// struct's values run member by member, element by element. Returns the values the constant
// holds. Registers are relative to c.reg plus base.
template <typename Fn>
size_t ForEachValue(const Constant& c, Fn fn, size_t first = 0, uint32_t base = 0) {
  if (c.cls == d3dshader::kStruct) {
    const uint32_t per = c.elements ? c.regCount / c.elements : c.regCount;
    size_t v = first;
    for (uint32_t e = 0; e < c.elements; ++e)
      for (const Constant& m : c.members) v = ForEachValue(m, fn, v, base + e * per + (m.reg - c.reg));
    return v;
  }
  const uint32_t rows = c.rows ? c.rows : 1, cols = c.columns ? c.columns : 1;
  const uint32_t perElement = c.elements ? (c.cls == d3dshader::kMatrixColumns ? cols : rows) : 1;
  for (uint32_t e = 0; e < c.elements; ++e)
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t col = 0; col < cols; ++col) {
        size_t value = first + (static_cast<size_t>(e) * rows + r) * cols + col;
        uint32_t reg, comp;
        if (c.cls == d3dshader::kMatrixColumns) {
          reg = e * perElement + col;
          comp = r;
        } else {
          reg = e * perElement + r;
          comp = col;
        }
        if (reg < c.regCount) fn(value, base + reg, comp);
      }
  return first + static_cast<size_t>(c.elements) * rows * cols;
}

}  // namespace

void ValuesToFloatRegisters(const Constant& c, const float* values, size_t count, std::vector<float>* regs) {
  regs->assign(static_cast<size_t>(c.regCount) * 4, 0.f);
  ForEachValue(c, [&](size_t v, uint32_t reg, uint32_t comp) {
    if (v < count && comp < 4) (*regs)[reg * 4 + comp] = values[v];
  });
}

void ValuesToIntRegisters(const Constant& c, const float* values, size_t count, std::vector<int>* regs) {
  regs->assign(static_cast<size_t>(c.regCount) * 4, 0);
  ForEachValue(c, [&](size_t v, uint32_t reg, uint32_t comp) {
    if (v < count && comp < 4) (*regs)[reg * 4 + comp] = static_cast<int>(values[v]);
  });
}

void ValuesToBoolRegisters(const Constant& c, const float* values, size_t count, std::vector<BOOL>* regs) {
  regs->assign(c.regCount, FALSE);
  ForEachValue(c, [&](size_t v, uint32_t reg, uint32_t comp) {
    if (v < count && comp == 0) (*regs)[reg] = values[v] != 0.f ? TRUE : FALSE;
  });
}

HRESULT UploadConstant(IDirect3DDevice9* device, bool pixel, const Constant& c, const float* values, size_t count) {
  if (!device) return D3DERR_INVALIDCALL;
  switch (c.set) {
    case RegisterSet::Float4: {
      std::vector<float> r;
      ValuesToFloatRegisters(c, values, count, &r);
      return pixel ? device->SetPixelShaderConstantF(c.reg, r.data(), c.regCount)
                   : device->SetVertexShaderConstantF(c.reg, r.data(), c.regCount);
    }
    case RegisterSet::Int4: {
      std::vector<int> r;
      ValuesToIntRegisters(c, values, count, &r);
      return pixel ? device->SetPixelShaderConstantI(c.reg, r.data(), c.regCount)
                   : device->SetVertexShaderConstantI(c.reg, r.data(), c.regCount);
    }
    case RegisterSet::Bool: {
      std::vector<BOOL> r;
      ValuesToBoolRegisters(c, values, count, &r);
      return pixel ? device->SetPixelShaderConstantB(c.reg, r.data(), c.regCount)
                   : device->SetVertexShaderConstantB(c.reg, r.data(), c.regCount);
    }
    case RegisterSet::Sampler:
      return D3DERR_INVALIDCALL;
  }
  return D3DERR_INVALIDCALL;
}

namespace {

class ConstantTable final : public ComObject<ID3DXConstantTable, IID_ID3DXConstantTable> {
 public:
  ConstantTable(const std::vector<Constant>& constants, DWORD version, const std::vector<uint32_t>& tokens)
      : version_(version), tokens_(tokens) {
    for (const Constant& c : constants) {
      Entry e;
      e.c = c;
      e.name = c.name;
      Build(&e);
      entries_.push_back(std::move(e));
    }
  }

  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return tokens_.empty() ? nullptr : tokens_.data(); }
  DWORD STDMETHODCALLTYPE GetBufferSize() override { return static_cast<DWORD>(tokens_.size() * 4); }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DXCONSTANTTABLE_DESC* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    d->Creator = "Hollowmere HLSL translator";
    d->Version = version_;
    d->Constants = static_cast<UINT>(entries_.size());
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConstantDesc(D3DXHANDLE h, D3DXCONSTANT_DESC* desc, UINT* count) override {
    Entry* e = Resolve(h);
    if (!e || !count) return D3DERR_INVALIDCALL;
    if (desc && *count >= 1) {
      const Constant& c = e->c;
      desc->Name = e->name.c_str();
      desc->RegisterSet = static_cast<D3DXREGISTER_SET>(c.set);
      desc->RegisterIndex = c.reg;
      desc->RegisterCount = c.regCount;
      desc->Class = static_cast<D3DXPARAMETER_CLASS>(c.cls);
      desc->Type = static_cast<D3DXPARAMETER_TYPE>(c.type);
      desc->Rows = c.rows;
      desc->Columns = c.columns;
      desc->Elements = e->element ? 1 : c.elements;
      desc->StructMembers = static_cast<UINT>(c.members.size());
      desc->Bytes = 4 * c.rows * c.columns * desc->Elements;
      desc->DefaultValue = e->defaults.empty() ? nullptr : e->defaults.data();
    }
    *count = 1;
    return D3D_OK;
  }
  UINT STDMETHODCALLTYPE GetSamplerIndex(D3DXHANDLE h) override {
    Entry* e = Resolve(h);
    if (!e || e->c.set != RegisterSet::Sampler) return static_cast<UINT>(-1);
    return e->c.reg;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetConstant(D3DXHANDLE parent, UINT index) override {
    if (parent) {
      Entry* p = Resolve(parent);
      return p && index < p->members.size() ? Handle(&p->members[index]) : nullptr;
    }
    if (index >= entries_.size()) return nullptr;
    return Handle(&entries_[index]);
  }
  D3DXHANDLE STDMETHODCALLTYPE GetConstantByName(D3DXHANDLE parent, LPCSTR name) override {
    if (!name) return nullptr;
    Entry* p = parent ? Resolve(parent) : nullptr;
    if (parent && !p) return nullptr;
    Entry* e = p ? Member(p, name) : ByName(name);
    return e ? Handle(e) : nullptr;
  }
  D3DXHANDLE STDMETHODCALLTYPE GetConstantElement(D3DXHANDLE h, UINT index) override {
    Entry* e = Resolve(h);
    if (!e || e->element || index >= e->c.elements || e->c.elements <= 1) return nullptr;
    return Handle(Element(e, index));
  }
  HRESULT STDMETHODCALLTYPE SetDefaults(LPDIRECT3DDEVICE9 device) override {
    if (!device) return D3DERR_INVALIDCALL;
    for (Entry& e : entries_)
      if (!e.c.defaults.empty() && e.c.set != RegisterSet::Sampler)
        UploadConstant(device, Pixel(), e.c, e.c.defaults.data(), e.c.defaults.size());
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    if (!data) return D3DERR_INVALIDCALL;
    return SetFloats(d, h, static_cast<const float*>(data), bytes / 4);
  }
  HRESULT STDMETHODCALLTYPE SetBool(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, BOOL b) override {
    float f = b ? 1.f : 0.f;
    return SetFloats(d, h, &f, 1);
  }
  HRESULT STDMETHODCALLTYPE SetBoolArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const BOOL* pb, UINT n) override {
    if (!pb) return D3DERR_INVALIDCALL;
    std::vector<float> v(n);
    for (UINT i = 0; i < n; ++i) v[i] = pb[i] ? 1.f : 0.f;
    return SetFloats(d, h, v.data(), n);
  }
  HRESULT STDMETHODCALLTYPE SetInt(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, INT n) override {
    float f = static_cast<float>(n);
    return SetFloats(d, h, &f, 1);
  }
  HRESULT STDMETHODCALLTYPE SetIntArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const INT* pn, UINT n) override {
    if (!pn) return D3DERR_INVALIDCALL;
    std::vector<float> v(n);
    for (UINT i = 0; i < n; ++i) v[i] = static_cast<float>(pn[i]);
    return SetFloats(d, h, v.data(), n);
  }
  HRESULT STDMETHODCALLTYPE SetFloat(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, FLOAT f) override { return SetFloats(d, h, &f, 1); }
  HRESULT STDMETHODCALLTYPE SetFloatArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const FLOAT* pf, UINT n) override {
    if (!pf) return D3DERR_INVALIDCALL;
    return SetFloats(d, h, pf, n);
  }
  HRESULT STDMETHODCALLTYPE SetVector(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXVECTOR4* v) override {
    return SetVectorArray(d, h, v, 1);
  }
  HRESULT STDMETHODCALLTYPE SetVectorArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXVECTOR4* v, UINT n) override {
    Entry* e = Resolve(h);
    if (!e || !v) return D3DERR_INVALIDCALL;
    // Each vector fills one element's columns.
    const Constant& c = e->c;
    std::vector<float> values;
    for (UINT i = 0; i < n && i < c.elements; ++i)
      for (UINT k = 0; k < c.rows * c.columns; ++k) values.push_back(k < 4 ? (&v[i].x)[k] : 0.f);
    return Upload(d, *e, values);
  }
  HRESULT STDMETHODCALLTYPE SetMatrix(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXMATRIX* m) override {
    return SetMatrixArray(d, h, m, 1);
  }
  HRESULT STDMETHODCALLTYPE SetMatrixArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXMATRIX* m, UINT n) override {
    if (!m) return D3DERR_INVALIDCALL;
    std::vector<const D3DXMATRIX*> p(n);
    for (UINT i = 0; i < n; ++i) p[i] = m + i;
    return Matrices(d, h, p, false);
  }
  HRESULT STDMETHODCALLTYPE SetMatrixPointerArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXMATRIX** m,
                                                  UINT n) override {
    if (!m) return D3DERR_INVALIDCALL;
    return Matrices(d, h, std::vector<const D3DXMATRIX*>(m, m + n), false);
  }
  HRESULT STDMETHODCALLTYPE SetMatrixTranspose(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXMATRIX* m) override {
    return SetMatrixTransposeArray(d, h, m, 1);
  }
  HRESULT STDMETHODCALLTYPE SetMatrixTransposeArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXMATRIX* m,
                                                    UINT n) override {
    if (!m) return D3DERR_INVALIDCALL;
    std::vector<const D3DXMATRIX*> p(n);
    for (UINT i = 0; i < n; ++i) p[i] = m + i;
    return Matrices(d, h, p, true);
  }
  HRESULT STDMETHODCALLTYPE SetMatrixTransposePointerArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXMATRIX** m,
                                                           UINT n) override {
    if (!m) return D3DERR_INVALIDCALL;
    return Matrices(d, h, std::vector<const D3DXMATRIX*>(m, m + n), true);
  }

 private:
  struct Entry {
    Constant c;
    std::string name;
    bool element = false;
    std::vector<Entry> members;     // built with the entry, never resized (handles point in)
    std::vector<uint32_t> defaults;  // the default value as its registers hold it
  };

  // The members' entries of a struct (recursively), and the default value's register image:
  // four floats or ints a register, or one BOOL.
  static void Build(Entry* e) {
    e->members.clear();
    e->members.reserve(e->c.members.size());
    for (const Constant& m : e->c.members) {
      Entry x;
      x.c = m;
      x.name = m.name;
      Build(&x);
      e->members.push_back(std::move(x));
    }
    const Constant& c = e->c;
    e->defaults.clear();
    if (c.defaults.empty()) return;
    switch (c.set) {
      case RegisterSet::Float4: {
        std::vector<float> r;
        ValuesToFloatRegisters(c, c.defaults.data(), c.defaults.size(), &r);
        e->defaults.resize(r.size());
        std::memcpy(e->defaults.data(), r.data(), r.size() * 4);
        break;
      }
      case RegisterSet::Int4: {
        std::vector<int> r;
        ValuesToIntRegisters(c, c.defaults.data(), c.defaults.size(), &r);
        e->defaults.assign(r.begin(), r.end());
        break;
      }
      case RegisterSet::Bool: {
        std::vector<BOOL> r;
        ValuesToBoolRegisters(c, c.defaults.data(), c.defaults.size(), &r);
        e->defaults.assign(r.begin(), r.end());
        break;
      }
      case RegisterSet::Sampler:
        break;
    }
  }
  static void Shift(Constant* c, uint32_t by) {
    c->reg += by;
    for (Constant& m : c->members) Shift(&m, by);
  }
  Entry* Member(Entry* parent, const std::string& name) {
    const size_t dot = name.find('.');
    const std::string head = name.substr(0, dot);
    for (Entry& m : parent->members) {
      if (m.name != head) continue;
      return dot == std::string::npos ? &m : Member(&m, name.substr(dot + 1));
    }
    return nullptr;
  }
  static Entry* Find(Entry& e, D3DXHANDLE h) {
    if (reinterpret_cast<D3DXHANDLE>(&e) == h) return &e;
    for (Entry& m : e.members)
      if (Entry* x = Find(m, h)) return x;
    return nullptr;
  }

  bool Pixel() const { return (version_ >> 16) == 0xFFFF; }
  D3DXHANDLE Handle(Entry* e) { return reinterpret_cast<D3DXHANDLE>(e); }

  Entry* Element(Entry* parent, UINT index) {
    for (Entry& x : elementEntries_)
      if (x.name == parent->name + "[" + std::to_string(index) + "]") return &x;
    Entry x;
    x.c = parent->c;
    x.name = parent->name + "[" + std::to_string(index) + "]";
    x.element = true;
    uint32_t per = parent->c.elements ? parent->c.regCount / parent->c.elements : parent->c.regCount;
    Shift(&x.c, per * index);
    x.c.regCount = per;
    x.c.elements = 1;
    x.c.defaults.clear();
    Build(&x);
    elementEntries_.push_back(std::move(x));
    return &elementEntries_.back();
  }

  Entry* ByName(const std::string& fullName) {
    // "s.member.inner" names a struct's members.
    const size_t dot = fullName.find('.');
    if (dot != std::string::npos) {
      Entry* head = ByName(fullName.substr(0, dot));
      return head ? Member(head, fullName.substr(dot + 1)) : nullptr;
    }
    const std::string& name = fullName;
    size_t br = name.find('[');
    std::string base = br == std::string::npos ? name : name.substr(0, br);
    for (Entry& e : entries_) {
      if (e.name != base) continue;
      if (br == std::string::npos) return &e;
      size_t close = name.find(']', br);
      if (close == std::string::npos || close + 1 != name.size()) return nullptr;
      char* end = nullptr;
      unsigned long idx = std::strtoul(name.c_str() + br + 1, &end, 10);
      if (end != name.c_str() + close || idx >= e.c.elements || e.c.elements <= 1) return nullptr;
      return Element(&e, static_cast<UINT>(idx));
    }
    return nullptr;
  }

  Entry* Resolve(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (Entry& e : entries_)
      if (Entry* x = Find(e, h)) return x;
    for (Entry& e : elementEntries_)
      if (Entry* x = Find(e, h)) return x;
    return ByName(h);
  }

  HRESULT Upload(LPDIRECT3DDEVICE9 d, const Entry& e, const std::vector<float>& values) {
    if (!d || e.c.set == RegisterSet::Sampler) return D3DERR_INVALIDCALL;
    return UploadConstant(d, Pixel(), e.c, values.data(), values.size());
  }
  HRESULT SetFloats(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const float* v, size_t n) {
    Entry* e = Resolve(h);
    if (!e) return D3DERR_INVALIDCALL;
    return Upload(d, *e, std::vector<float>(v, v + n));
  }
  HRESULT Matrices(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const std::vector<const D3DXMATRIX*>& m, bool transpose) {
    Entry* e = Resolve(h);
    if (!e) return D3DERR_INVALIDCALL;
    const Constant& c = e->c;
    std::vector<float> values;
    for (size_t i = 0; i < m.size() && i < c.elements; ++i) {
      if (!m[i]) return D3DERR_INVALIDCALL;
      for (UINT r = 0; r < c.rows; ++r)
        for (UINT col = 0; col < c.columns; ++col)
          values.push_back(r < 4 && col < 4 ? (transpose ? m[i]->m[col][r] : m[i]->m[r][col]) : 0.f);
    }
    return Upload(d, *e, values);
  }

  DWORD version_;
  std::vector<uint32_t> tokens_;
  std::deque<Entry> entries_;
  std::deque<Entry> elementEntries_;
};

}  // namespace

HRESULT CreateConstantTable(const std::vector<Constant>& constants, DWORD version, const std::vector<uint32_t>& tokens,
                            LPD3DXCONSTANTTABLE* out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = new (std::nothrow) ConstantTable(constants, version, tokens);
  return *out ? D3D_OK : E_OUTOFMEMORY;
}

}  // namespace d3dx

HRESULT D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                          LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (ppConstantTable) *ppConstantTable = nullptr;
  if (!pSrcData || !pFunctionName || !pProfile) return D3DERR_INVALIDCALL;
  std::string source(pSrcData, SrcDataLen);
  std::vector<d3dshader::Macro> macros = d3dx::Macros(pDefines);
  if (Flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) source = "#pragma pack_matrix(row_major)\n#line 1\n" + source;
  d3dx::IncludeBridge include(pInclude);
  d3dshader::CompileResult r = d3dshader::CompileHlsl(source, "memory", macros, &include, pFunctionName, pProfile);
  if (!r.program) {
    if (ppErrorMsgs) d3dx::MakeTextBuffer(r.messages, ppErrorMsgs);
    return E_FAIL;
  }
  std::vector<uint32_t> blob = d3dshader::SerializeProgram(*r.program);
  if (ppShader) {
    HRESULT hr = d3dx::MakeBuffer(blob.data(), blob.size() * 4, ppShader);
    if (FAILED(hr)) return hr;
  }
  if (ppErrorMsgs && !r.messages.empty()) d3dx::MakeTextBuffer(r.messages, ppErrorMsgs);
  if (ppConstantTable) d3dx::CreateConstantTable(r.program->constants, r.program->version, blob, ppConstantTable);
  return D3D_OK;
}

HRESULT D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                           DWORD /*Flags*/, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcData) return D3DERR_INVALIDCALL;
  d3dx::IncludeBridge include(pInclude);
  std::vector<uint32_t> code;
  std::string messages;
  if (!d3dshader::Assemble(std::string(pSrcData, SrcDataLen), "memory", d3dx::Macros(pDefines), &include, &code,
                           &messages)) {
    if (ppErrorMsgs) d3dx::MakeTextBuffer(messages, ppErrorMsgs);
    return E_FAIL;
  }
  if (ppShader) return d3dx::MakeBuffer(code.data(), code.size() * 4, ppShader);
  return D3D_OK;
}

HRESULT D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                    LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcFile) return D3DERR_INVALIDCALL;
  std::ifstream in(pSrcFile, std::ios::binary);
  if (!in) return D3DXERR_INVALIDDATA;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), pDefines, pInclude, Flags, ppShader,
                            ppErrorMsgs);
}

HRESULT D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                        LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXBUFFER* ppShader,
                                        LPD3DXBUFFER* ppErrorMsgs) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcResource) return D3DERR_INVALIDCALL;
  HRSRC res = FindResourceA(hSrcModule, pSrcResource, RT_RCDATA);
  const void* data = res ? LockResource(LoadResource(hSrcModule, res)) : nullptr;
  if (!data) return D3DXERR_INVALIDDATA;
  return D3DXAssembleShader(static_cast<const char*>(data), SizeofResource(hSrcModule, res), pDefines, pInclude, Flags,
                            ppShader, ppErrorMsgs);
}

HRESULT D3DXGetShaderConstantTable(const DWORD* pFunction, LPD3DXCONSTANTTABLE* ppConstantTable) {
  if (!pFunction || !ppConstantTable) return D3DERR_INVALIDCALL;
  *ppConstantTable = nullptr;
  size_t n = d3dshader::BytecodeLength(reinterpret_cast<const uint32_t*>(pFunction), 1u << 22);
  if (!n) return D3DERR_INVALIDCALL;
  std::vector<d3dshader::Constant> constants;
  if (!d3dshader::ConstantsFromTokens(reinterpret_cast<const uint32_t*>(pFunction), n, &constants)) return D3DXERR_INVALIDDATA;
  std::vector<uint32_t> tokens(pFunction, pFunction + n);
  return d3dx::CreateConstantTable(constants, pFunction[0], tokens, ppConstantTable);
}

DWORD D3DXGetShaderVersion(const DWORD* pFunction) { return pFunction ? pFunction[0] : 0; }

UINT D3DXGetShaderSize(const DWORD* pFunction) {
  return static_cast<UINT>(d3dshader::BytecodeLength(reinterpret_cast<const uint32_t*>(pFunction), 1u << 22) * 4);
}
