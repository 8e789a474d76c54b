// Semantics, the compiled-shader blob, token streams and the bytecode cache.
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "D3DShader/ShaderInternal.h"
#include "D3DShader/ShaderProgram.h"

namespace d3dshader {

namespace {

std::atomic<uint32_t> g_translations{0};

struct SemanticName_ {
  const char* name;
  uint8_t usage;
};
const SemanticName_ kSemantics[] = {
    {"POSITIONT", 9}, {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3}, {"PSIZE", 4},
    {"TEXCOORD", 5},  {"TANGENT", 6},  {"BINORMAL", 7},    {"TESSFACTOR", 8},   {"COLOR", 10}, {"FOG", 11},
    {"DEPTH", 12},    {"SAMPLE", 13},  {"VPOS", kUsageVPos}, {"VFACE", kUsageVFace}};

constexpr uint32_t kFourCC = 0x4C534D48;  // "HMSL"
constexpr uint32_t kBlobFormat = 2;  // 2: struct members

class Writer {
 public:
  void U32(uint32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), 4); }
  void U8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes_ += s;
  }
  void F32(float f) { bytes_.append(reinterpret_cast<const char*>(&f), 4); }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class ReaderB {
 public:
  explicit ReaderB(const std::string& b) : b_(b) {}
  bool ok() const { return ok_; }
  uint32_t U32() {
    uint32_t v = 0;
    if (!Need(4)) return 0;
    std::memcpy(&v, b_.data() + at_, 4);
    at_ += 4;
    return v;
  }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return static_cast<uint8_t>(b_[at_++]);
  }
  float F32() {
    float f = 0;
    if (!Need(4)) return 0;
    std::memcpy(&f, b_.data() + at_, 4);
    at_ += 4;
    return f;
  }
  std::string Str() {
    uint32_t n = U32();
    if (!Need(n)) return {};
    std::string s = b_.substr(at_, n);
    at_ += n;
    return s;
  }
  // A count read from data, bounded by what is left, so a corrupt blob cannot ask for more.
  uint32_t Count(size_t minBytesEach) {
    uint32_t n = U32();
    if (minBytesEach && n > (b_.size() - at_) / minBytesEach) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool Need(size_t n) {
    if (!ok_ || b_.size() - at_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const std::string& b_;
  size_t at_ = 0;
  bool ok_ = true;
};

void WriteSignatures(Writer& w, const std::vector<Signature>& v) {
  w.U32(static_cast<uint32_t>(v.size()));
  for (const Signature& s : v) {
    w.U8(s.usage);
    w.U8(s.usageIndex);
    w.U8(s.components);
    w.U8(s.isInt ? 1 : 0);
    w.U32(s.location);
    w.Str(s.glslName);
  }
}

void ReadSignatures(ReaderB& r, std::vector<Signature>* v) {
  uint32_t n = r.Count(12);
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    Signature s;
    s.usage = r.U8();
    s.usageIndex = r.U8();
    s.components = r.U8();
    s.isInt = r.U8() != 0;
    s.location = r.U32();
    s.glslName = r.Str();
    v->push_back(s);
  }
}

void WriteConstants(Writer& w, const std::vector<Constant>& v) {
  w.U32(static_cast<uint32_t>(v.size()));
  for (const Constant& c : v) {
    w.Str(c.name);
    w.Str(c.semantic);
    w.U8(static_cast<uint8_t>(c.set));
    w.U32(c.reg);
    w.U32(c.regCount);
    w.U8(c.cls);
    w.U8(c.type);
    w.U32(c.rows);
    w.U32(c.columns);
    w.U32(c.elements);
    w.U32(static_cast<uint32_t>(c.defaults.size()));
    for (float f : c.defaults) w.F32(f);
    WriteConstants(w, c.members);
  }
}

void ReadConstants(ReaderB& r, std::vector<Constant>* v, int depth = 0) {
  if (depth > 8) {  // deeper than any struct the compiler writes: a damaged blob
    r.Count(1u << 30);
    return;
  }
  uint32_t n = r.Count(39);
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    Constant c;
    c.name = r.Str();
    c.semantic = r.Str();
    c.set = static_cast<RegisterSet>(r.U8() & 3);
    c.reg = r.U32();
    c.regCount = r.U32();
    c.cls = static_cast<ParamClass>(r.U8());
    c.type = static_cast<ParamType>(r.U8());
    c.rows = r.U32();
    c.columns = r.U32();
    c.elements = r.U32();
    uint32_t d = r.Count(4);
    for (uint32_t k = 0; k < d && r.ok(); ++k) c.defaults.push_back(r.F32());
    ReadConstants(r, &c.members, depth + 1);
    v->push_back(c);
  }
}

bool ValidVersion(uint32_t v) {
  uint32_t type = v >> 16;
  uint32_t major = (v >> 8) & 0xFF;
  return (type == 0xFFFE || type == 0xFFFF) && major >= 1 && major <= 3;
}

// The payload of our comment blocks, or empty when the stream carries none.
std::string BlobPayload(const uint32_t* tokens, size_t count) {
  std::string payload;
  size_t i = 1;
  while (i < count) {
    uint32_t t = tokens[i];
    if ((t & 0xFFFF) != 0xFFFE) break;
    uint32_t len = (t >> 16) & 0x7FFF;
    if (i + 1 + len > count) return {};
    if (len >= 1 && tokens[i + 1] == kFourCC)
      payload.append(reinterpret_cast<const char*>(tokens + i + 2), (len - 1) * 4);
    i += 1 + len;
  }
  return payload;
}

}  // namespace

void NoteTranslation() { ++g_translations; }
uint32_t TranslationCount() { return g_translations.load(); }

bool ParseSemantic(const std::string& text, uint8_t* usage, uint8_t* index) {
  std::string s;
  for (char c : text) s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.compare(0, 3, "SV_") == 0) {
    std::string rest = s.substr(3);
    if (rest.compare(0, 8, "POSITION") == 0) s = "POSITION" + rest.substr(8);
    else if (rest.compare(0, 6, "TARGET") == 0) s = "COLOR" + rest.substr(6);
    else if (rest == "DEPTH") s = "DEPTH";
    else if (rest == "ISFRONTFACE") s = "VFACE";
    else return false;
  }
  size_t digits = s.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
  std::string base = s.substr(0, digits);
  int idx = digits < s.size() ? std::atoi(s.c_str() + digits) : 0;
  if (idx > 255) return false;
  for (const auto& k : kSemantics) {
    if (base == k.name) {
      *usage = k.usage;
      *index = static_cast<uint8_t>(idx);
      return true;
    }
  }
  return false;
}

std::string SemanticName(uint8_t usage, uint8_t index) {
  for (const auto& k : kSemantics)
    if (k.usage == usage) return std::string(k.name) + std::to_string(index);
  if (usage == kUsageEyeW) return "EYEW" + std::to_string(index);
  return "USAGE" + std::to_string(usage) + "_" + std::to_string(index);
}

size_t BytecodeLength(const uint32_t* tokens, size_t maxTokens) {
  if (!tokens || maxTokens == 0 || !ValidVersion(tokens[0])) return 0;
  const uint32_t major = (tokens[0] >> 8) & 0xFF;
  size_t i = 1;
  while (i < maxTokens) {
    uint32_t t = tokens[i];
    if (t == 0x0000FFFF) return i + 1;
    if ((t & 0xFFFF) == 0xFFFE) {
      i += 1 + ((t >> 16) & 0x7FFF);
      continue;
    }
    if (major >= 2 && !(t & 0x80000000u)) {
      i += 1 + ((t >> 24) & 0x0F);
      continue;
    }
    ++i;
  }
  return 0;
}

std::vector<uint32_t> SerializeProgram(const Program& p) {
  Writer w;
  w.U32(kBlobFormat);
  w.U8(static_cast<uint8_t>(p.stage));
  w.U8(p.fromHlsl ? 1 : 0);
  w.U8(p.bodyWritesGlPosition ? 1 : 0);
  w.Str(p.body);
  WriteSignatures(w, p.inputs);
  WriteSignatures(w, p.outputs);
  w.U32(static_cast<uint32_t>(p.uniforms.size()));
  for (const UniformFile& u : p.uniforms) {
    w.Str(u.name);
    w.U8(u.kind);
    w.U32(u.size);
    w.U32(static_cast<uint32_t>(u.ranges.size()));
    for (const auto& r : u.ranges) {
      w.U32(r.slot);
      w.U32(r.reg);
      w.U32(r.count);
    }
  }
  w.U32(static_cast<uint32_t>(p.samplers.size()));
  for (const SamplerBinding& s : p.samplers) {
    w.Str(s.name);
    w.U32(s.reg);
    w.U8(s.dim);
  }
  WriteConstants(w, p.constants);
  std::string& bytes = w.bytes();
  bytes.append((4 - bytes.size() % 4) % 4, '\0');
  std::vector<uint32_t> out;
  out.push_back(p.version);
  const size_t words = bytes.size() / 4;
  const size_t chunk = 0x7FFE;  // comment length limit less the FourCC
  for (size_t at = 0; at < words || at == 0; at += chunk) {
    size_t n = std::min(chunk, words - at);
    out.push_back(0xFFFEu | (static_cast<uint32_t>(n + 1) << 16));
    out.push_back(kFourCC);
    const uint32_t* src = reinterpret_cast<const uint32_t*>(bytes.data()) + at;
    out.insert(out.end(), src, src + n);
    if (words == 0) break;
  }
  out.push_back(0x0000FFFF);
  return out;
}

ProgramPtr DeserializeProgram(const uint32_t* tokens, size_t count) {
  if (count < 3 || !ValidVersion(tokens[0])) return nullptr;
  std::string payload = BlobPayload(tokens, count);
  if (payload.empty()) return nullptr;
  ReaderB r(payload);
  if (r.U32() != kBlobFormat) return nullptr;
  auto p = std::make_shared<Program>();
  p->version = tokens[0];
  p->stage = r.U8() ? Stage::Pixel : Stage::Vertex;
  p->fromHlsl = r.U8() != 0;
  p->bodyWritesGlPosition = r.U8() != 0;
  p->body = r.Str();
  ReadSignatures(r, &p->inputs);
  ReadSignatures(r, &p->outputs);
  uint32_t nu = r.Count(13);
  for (uint32_t i = 0; i < nu && r.ok(); ++i) {
    UniformFile u;
    u.name = r.Str();
    u.kind = static_cast<UniformFile::Kind>(r.U8() & 3);
    u.size = r.U32();
    if (u.size > 4096) return nullptr;  // no register file is that large
    uint32_t nr = r.Count(12);
    for (uint32_t k = 0; k < nr && r.ok(); ++k) {
      UniformFile::Range range;
      range.slot = r.U32();
      range.reg = r.U32();
      range.count = r.U32();
      if (range.slot + static_cast<uint64_t>(range.count) > u.size) return nullptr;
      u.ranges.push_back(range);
    }
    p->uniforms.push_back(u);
  }
  uint32_t ns = r.Count(9);
  for (uint32_t i = 0; i < ns && r.ok(); ++i) {
    SamplerBinding s;
    s.name = r.Str();
    s.reg = r.U32();
    s.dim = r.U8();
    p->samplers.push_back(s);
  }
  ReadConstants(r, &p->constants);
  if (!r.ok()) return nullptr;
  if ((p->stage == Stage::Vertex) != ((p->version >> 16) == 0xFFFE)) return nullptr;
  return p;
}

bool ConstantsFromTokens(const uint32_t* tokens, size_t count, std::vector<Constant>* out) {
  ProgramPtr p = DeserializeProgram(tokens, count);
  if (!p) {
    std::string msg;
    Stage stage = count && (tokens[0] >> 16) == 0xFFFF ? Stage::Pixel : Stage::Vertex;
    p = ProgramFromTokens(tokens, stage, &msg);
    if (!p) return false;
  }
  *out = p->constants;
  return true;
}

ProgramPtr ProgramFromTokens(const uint32_t* tokens, Stage stage, std::string* message) {
  size_t count = BytecodeLength(tokens, 1u << 22);
  if (count == 0) {
    *message = "not a Direct3D 9 shader token stream (bad version token or no end token)";
    return nullptr;
  }
  bool pixel = (tokens[0] >> 16) == 0xFFFF;
  if (pixel != (stage == Stage::Pixel)) {
    *message = pixel ? "a pixel shader was given where a vertex shader is expected"
                     : "a vertex shader was given where a pixel shader is expected";
    return nullptr;
  }
  // One program per distinct token stream, so shaders made from the same code share linked
  // GL programs.
  static std::mutex m;
  static std::unordered_map<std::string, ProgramPtr> cache;
  std::string key(reinterpret_cast<const char*>(tokens), count * 4);
  std::lock_guard<std::mutex> lock(m);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  ProgramPtr p = DeserializeProgram(tokens, count);
  if (!p && !BlobPayload(tokens, count).empty()) {
    *message = "the compiled shader buffer is damaged";
    return nullptr;
  }
  if (!p) {
    p = TranslateBytecode(tokens, count, stage, message);
    if (p) NoteTranslation();
  }
  if (p && cache.size() >= kMaxCachedTranslations) cache.clear();  // endless distinct streams stay bounded
  if (p) cache.emplace(std::move(key), p);
  return p;
}

}  // namespace d3dshader
