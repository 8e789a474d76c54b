// Shader assembly and Direct3D 9 bytecode through MojoShader: its assembler makes the bytecode,
// its GLSL 1.20 profile the program text, which is adapted here to the conventions of
// ShaderProgram.h (3.30 core, private stage interfaces named by semantic, register-file arrays).
#include <mojoshader/mojoshader.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <utility>

#include "D3DShader/AsmCompat.h"
#include "D3DShader/ShaderInternal.h"
#include "D3DShader/ShaderPrecheck.h"
#include "D3DShader/ShaderProgram.h"

namespace d3dshader {

namespace {

// State of one Assemble call. It lives on that call's stack and the callbacks reach it through
// g_pCurrent. A null handler makes IncludeOpen refuse every include.
struct IncludeContext {
  IncludeHandler* handler;
  // Only grows: Free gives nothing back, so the limit applies to the sum of all requests, not to
  // the memory held at one moment.
  size_t allocated = 0;  // bytes the assembler asked for so far
};

// The most one assembly may ask for (a few hundred kilobytes for a long program): it bounds a
// runaway the checks before the assembler do not foresee.
const size_t kMaxAssemblyBytes = 4u << 20;

// The assembly under way (set under MojoMutex for the length of one call). The assembler does
// not always hand its callbacks the data pointer it was given, so they never read it.
IncludeContext* g_pCurrent = nullptr;

// The assembler's lexer never returns from a string still open at the end of its text (an
// escape can take the closing quote): every text it reads ends its last line.
std::string WithLastLineEnded(std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

// Answers 0 when there is no assembly under way, no handler, or the handler refuses the name, and
// 1 with a copy of the text otherwise. The copy comes from new[] rather than the allocator passed
// in, because IncludeClose releases it with delete[]; it therefore does not count towards
// kMaxAssemblyBytes. MojoMutex is held while Open runs and is not recursive, so a handler must not
// call Assemble or TranslateBytecode.
int MOJOSHADERCALL IncludeOpen(MOJOSHADER_includeType type, const char* fname, const char*, const char** outdata,
                               unsigned int* outbytes, MOJOSHADER_malloc, MOJOSHADER_free, void*) {
  IncludeContext* ctx = g_pCurrent;
  if (!ctx || !ctx->handler) return 0;
  std::string text;
  if (!ctx->handler->Open(type == MOJOSHADER_INCLUDETYPE_SYSTEM, fname ? fname : "", &text)) return 0;
  text = WithLastLineEnded(std::move(text));
  // One byte more than the text for a terminator, which the size reported in outbytes leaves out.
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *outdata = copy;
  *outbytes = static_cast<unsigned int>(text.size());
  return 1;
}

void MOJOSHADERCALL IncludeClose(const char* data, MOJOSHADER_malloc, MOJOSHADER_free, void*) { delete[] data; }

// Serves both library calls, but the limit holds only while g_pCurrent is set, so translation is
// not bounded by it. A refused request is counted too: once the sum has passed the limit, later
// requests of the same assembly also get null.
void* MOJOSHADERCALL Alloc(int bytes, void*) {
  IncludeContext* ctx = g_pCurrent;
  if (ctx && (ctx->allocated += static_cast<size_t>(bytes)) > kMaxAssemblyBytes) return nullptr;
  return std::malloc(static_cast<size_t>(bytes));
}
void MOJOSHADERCALL Free(void* p, void*) { std::free(p); }

// Guards g_pCurrent and is held around both MojoShader entry points, so an assembly and a
// translation never overlap. As a function-local static it is constructed on first use, even when
// that comes from another file's static initialiser.
std::mutex& MojoMutex() {
  static std::mutex m;
  return m;
}

// A built-in of GLSL 1.20 that stands for a Direct3D register, by stage and direction.
struct BuiltinMap {
  const char* glsl;
  bool output;  // in the vertex stage; pixel-stage inputs are the vertex outputs
  uint8_t usage;
  int index;    // -1: from the [n] subscript
};
// Usage and index become part of the private variable's name. Colour 1 is usage 10, index 1 both
// here and in the pixel table, which is how the two stages agree on a semantic.
const BuiltinMap kVertexBuiltins[] = {{"gl_Position", true, 0, 0},      {"gl_FrontColor", true, 10, 0},
                                      {"gl_FrontSecondaryColor", true, 10, 1}, {"gl_TexCoord", true, 5, -1},
                                      {"gl_PointSize", true, 4, 0},     {"gl_FogFragCoord", true, 11, 0}};
// gl_FragColor and gl_FragData[0] both give output usage 10, index 0, and so share one variable.
// gl_Color has the same pair but is an input, and the direction prefix keeps it apart.
const BuiltinMap kPixelBuiltins[] = {{"gl_Color", false, 10, 0},    {"gl_SecondaryColor", false, 10, 1},
                                     {"gl_TexCoord", false, 5, -1}, {"gl_FragColor", true, 10, 0},
                                     {"gl_FragData", true, 10, -1}, {"gl_FragDepth", true, 12, 0},
                                     {"gl_FogFragCoord", false, 11, 0}};

}  // namespace

// Writes bytecode only on success. Errors are appended to messages as "file(line,1): error X5000:
// text", and the general failure line is added only if messages is still empty.
bool Assemble(const std::string& source, const std::string& fileName, const std::vector<Macro>& macros,
              IncludeHandler* include, std::vector<uint32_t>* bytecode, std::string* messages) {
  // Holds pointers into the strings of macros, which must stay unchanged until the assembler
  // returns.
  std::vector<MOJOSHADER_preprocessorDefine> defines;
  for (const Macro& m : macros) {
    if (m.name.empty()) continue;
    defines.push_back({m.name.c_str(), m.definition.c_str()});
  }
  IncludeContext ctx{include};
  const std::string file = fileName.empty() ? "memory" : fileName;
  if (!PrecheckAssembly(source, macros, file, messages)) return false;
  const std::string text = WithLastLineEnded(source);
  std::lock_guard<std::mutex> lock(MojoMutex());
  // Set after the lock is taken and cleared before it is released, since ctx dies with this call
  // and a later translation must not charge its memory to it.
  g_pCurrent = &ctx;
  const MOJOSHADER_parseData* a = MOJOSHADER_assemble(
      file.c_str(), text.data(), static_cast<unsigned int>(text.size()), nullptr, 0, nullptr, 0,
      defines.empty() ? nullptr : defines.data(), static_cast<unsigned int>(defines.size()), IncludeOpen, IncludeClose,
      Alloc, Free, &ctx);
  g_pCurrent = nullptr;
  bool ok = a->error_count == 0 && a->output && a->output_len > 0;
  for (int i = 0; i < a->error_count; ++i) {
    const MOJOSHADER_error& e = a->errors[i];
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%d,1): error X5000: ", e.error_position > 0 ? e.error_position : 1);
    *messages += std::string(e.filename ? e.filename : file.c_str()) + buf + (e.error ? e.error : "error") + "\n";
  }
  if (ok) {
    // output_len is in bytes: 48 bytes are 12 tokens. They are copied here because the parse data
    // is freed below.
    bytecode->assign(reinterpret_cast<const uint32_t*>(a->output),
                     reinterpret_cast<const uint32_t*>(a->output) + a->output_len / 4);
  } else if (messages->empty()) {
    *messages = file + "(1,1): error X5000: assembly failed\n";
  }
  MOJOSHADER_freeParseData(a);
  return ok;
}

// Reads tokens[0], so count must be at least 1. Returns null and sets message when MojoShader
// reports an error or gives no text, or when the adapted text lacks the entry function.
ProgramPtr TranslateBytecode(const uint32_t* tokens, size_t count, Stage stage, std::string* message) {
  std::lock_guard<std::mutex> lock(MojoMutex());
  const bool vs = stage == Stage::Vertex;
  const char* mainName = vs ? "hm_vs_main" : "hm_ps_main";
  const std::vector<uint32_t> adjusted = vs ? std::vector<uint32_t>(tokens, tokens + count)
                                            : RewriteForTranslation(tokens, count);
  const MOJOSHADER_parseData* p = MOJOSHADER_parse(
      MOJOSHADER_PROFILE_GLSL120, mainName, reinterpret_cast<const unsigned char*>(adjusted.data()),
      static_cast<unsigned int>(adjusted.size() * 4), nullptr, 0, nullptr, 0, Alloc, Free, nullptr);
  if (p->error_count > 0 || !p->output) {
    *message = p->error_count > 0 && p->errors[0].error ? p->errors[0].error : "the bytecode cannot be translated";
    MOJOSHADER_freeParseData(p);
    return nullptr;
  }
  auto prog = std::make_shared<Program>();
  prog->stage = stage;
  prog->version = tokens[0];
  prog->fromHlsl = false;

  // Register files: MojoShader packs the registers a program uses into one array per type, in
  // the order of its uniform list.
  std::map<int, UniformFile> files;
  // The map is keyed by uniform type, so prog->uniforms comes out in order of the type's value,
  // not of first use.
  const char* prefix = vs ? "vs_" : "ps_";
  for (int i = 0; i < p->uniform_count; ++i) {
    const MOJOSHADER_uniform& u = p->uniforms[i];
    UniformFile& f = files[u.type];
    if (f.name.empty()) {
      switch (u.type) {
        case MOJOSHADER_UNIFORM_INT: f.kind = UniformFile::Int4; f.name = std::string(prefix) + "uniforms_ivec4"; break;
        case MOJOSHADER_UNIFORM_BOOL: f.kind = UniformFile::Bool; f.name = std::string(prefix) + "uniforms_bool"; break;
        default: f.kind = UniformFile::Float4; f.name = std::string(prefix) + "uniforms_vec4"; break;
      }
    }
    uint32_t n = u.array_count > 0 ? static_cast<uint32_t>(u.array_count) : 1;
    // Each range is {offset in the packed array, first device register, count}, and the offset is
    // the size before this uniform is added. A single register 0 followed by an array of 4 at
    // register 10 gives {0, 0, 1} and {1, 10, 4}, with a size of 5.
    f.ranges.push_back({f.size, static_cast<uint32_t>(u.index), n});
    f.size += n;
  }
  for (auto& kv : files) prog->uniforms.push_back(kv.second);
  for (int i = 0; i < p->sampler_count; ++i) {
    const MOJOSHADER_sampler& s = p->samplers[i];
    SamplerBinding b;
    b.name = s.name ? s.name : "";
    b.reg = static_cast<uint32_t>(s.index);
    b.dim = s.type == MOJOSHADER_SAMPLER_CUBE ? 6 : s.type == MOJOSHADER_SAMPLER_VOLUME ? 3 : 2;
    prog->samplers.push_back(b);
  }
  for (int i = 0; i < p->symbol_count; ++i) {
    const MOJOSHADER_symbol& s = p->symbols[i];
    Constant c;
    c.name = s.name ? s.name : "";
    c.set = static_cast<RegisterSet>(s.register_set & 3);
    c.reg = s.register_index;
    c.regCount = s.register_count;
    c.cls = static_cast<ParamClass>(s.info.parameter_class);
    c.type = static_cast<ParamType>(s.info.parameter_type);
    c.rows = s.info.rows;
    c.columns = s.info.columns;
    c.elements = s.info.elements ? s.info.elements : 1;
    prog->constants.push_back(c);
  }

  std::map<std::string, uint32_t> attributeLocation;
  if (vs) {
    for (int i = 0; i < p->attribute_count; ++i) {
      const MOJOSHADER_attribute& a = p->attributes[i];
      Signature s;
      s.usage = static_cast<uint8_t>(a.usage);
      s.usageIndex = static_cast<uint8_t>(a.index);
      // The location is the place in MojoShader's attribute list, not the semantic. The
      // declaration rewritten below looks it up by name, so both must use the same string.
      s.location = static_cast<uint32_t>(i);
      s.glslName = a.name ? a.name : "";
      attributeLocation[s.glslName] = s.location;
      prog->inputs.push_back(s);
    }
  }

  // Copied out before the parse data that owns it is freed.
  std::string text(p->output, static_cast<size_t>(p->output_len));
  MOJOSHADER_freeParseData(p);
  if (!vs) text = AdjustPixelText(std::move(text), tokens[0]);

  // Built-ins to private variables named by semantic.
  std::map<std::string, Signature> privates;  // name -> signature (inputs and outputs)
  // Returns the variable for a semantic, recording it in the program's inputs or outputs the first
  // time only. The first use also fixes its component count; later ones just get the name. In the
  // vertex stage this makes outputs only, as the inputs come from the attribute list.
  auto addPrivate = [&](bool output, uint8_t usage, uint8_t index, uint8_t comps) {
    std::string name = std::string(output ? "hm_out_" : "hm_in_") + SemanticName(usage, index);
    if (!privates.count(name)) {
      Signature s;
      s.usage = usage;
      s.usageIndex = index;
      s.components = comps;
      s.glslName = name;
      privates[name] = s;
      (output ? prog->outputs : prog->inputs).push_back(s);
    }
    return name;
  };
  for (const BuiltinMap& b : vs ? std::vector<BuiltinMap>(std::begin(kVertexBuiltins), std::end(kVertexBuiltins))
                                : std::vector<BuiltinMap>(std::begin(kPixelBuiltins), std::end(kPixelBuiltins))) {
    // With index -1 the subscript is captured and replaced along with the name: gl_TexCoord[3] as
    // a whole becomes the variable for usage 5, index 3.
    std::string pattern = std::string("\\b") + b.glsl + (b.index < 0 ? "\\[(\\d+)\\]" : "\\b");
    std::regex re(pattern);
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), re);
    size_t at = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      int index = b.index < 0 ? std::stoi(m[1]) : b.index;
      uint8_t comps = (b.usage == 4 || b.usage == 11 || b.usage == 12) ? 1 : 4;
      std::string name = addPrivate(vs ? b.output : b.output, b.usage, static_cast<uint8_t>(index), comps);
      out.append(text, at, static_cast<size_t>(m.position(0)) - at);
      out += name;
      at = static_cast<size_t>(m.position(0) + m.length(0));
    }
    out.append(text, at, std::string::npos);
    // Assigned only after the loop, because the regex iterators and matches point into text.
    text = out;
  }
  // Vertex fetch of gl_FragCoord / gl_FrontFacing stays as is: the wrapper keeps GL's meaning.

  std::istringstream in(text);
  std::string line, body, prologue;
  static const std::regex kVarying(R"(^varying (\w+) (io_(\d+)_(\d+));\s*$)");
  static const std::regex kAttribute(R"(^attribute (\w+) (\w+);\s*$)");
  // Can match only once the built-ins have been replaced. The declarations AdjustPixelText adds
  // take this path: vec4 ps_t0 = gl_TexCoord[0]; now reads from an hm_in_ variable.
  static const std::regex kGlobalInit(R"(^(vec4|float) (\w+) = (hm_in_\w+);\s*$)");
  std::smatch m;
  std::string decls;
  bool inMain = false;
  while (std::getline(in, line)) {
    // A #version line must come before everything else in a GLSL source, and here declarations are
    // put in front of this text.
    if (line.compare(0, 8, "#version") == 0 || line.compare(0, 10, "#extension") == 0) continue;
    if (std::regex_match(line, m, kVarying)) {
      uint8_t usage = static_cast<uint8_t>(std::stoi(m[3]));
      uint8_t index = static_cast<uint8_t>(std::stoi(m[4]));
      if (usage == 11 || usage == 4) index = 0;  // one fog, one point size
      std::string type = m[1];
      uint8_t comps = type == "float" ? 1 : type == "vec2" ? 2 : type == "vec3" ? 3 : 4;
      std::string name = addPrivate(vs, usage, index, comps);
      // The code after the declaration keeps the io_ name, and the macro leads it to the private
      // variable. For example, io_5_8 stands for usage 5, index 8.
      body += "#define " + m[2].str() + " " + name + "\n";
      continue;
    }
    if (vs && std::regex_match(line, m, kAttribute)) {
      auto it = attributeLocation.find(m[2]);
      uint32_t loc = it != attributeLocation.end() ? it->second : 0;
      body += "layout(location = " + std::to_string(loc) + ") in " + m[1].str() + " " + m[2].str() + ";\n";
      continue;
    }
    if (std::regex_match(line, m, kGlobalInit)) {
      // A global initialiser runs before any function, when nothing could yet have filled the
      // hm_in_ variable. The declaration stays global and the assignment moves to the start of the
      // entry function.
      body += m[1].str() + " " + m[2].str() + ";\n";
      prologue += "\t" + m[2].str() + " = " + m[3].str() + ";\n";
      continue;
    }
    if (line == "void main()" || line == std::string("void ") + mainName + "()") {
      line = std::string("void ") + mainName + "()";  // the GLSL profiles always call it main
      inMain = true;
    }
    body += line + "\n";
    // Expects the opening brace alone on its line. Clearing inMain keeps the prologue from being
    // inserted again at a later brace.
    if (inMain && line == "{") {
      body += prologue;
      inMain = false;
    }
  }
  for (const auto& kv : privates) {
    const Signature& s = kv.second;
    decls += (s.components == 1 ? std::string("float") : "vec" + std::to_string(s.components)) + " " + s.glslName + ";\n";
  }
  // Core 3.30 has no texture2D family, so macros map those names to the overloaded functions. The
  // private declarations precede the body, which uses them.
  prog->body =
      "#define texture2D texture\n#define texture2DProj textureProj\n#define texture2DLod textureLod\n"
      "#define texture2DProjLod textureProjLod\n#define textureCube texture\n#define textureCubeLod textureLod\n"
      "#define texture3D texture\n#define texture3DProj textureProj\n#define texture3DLod textureLod\n"
      "#define texture1D texture\n" +
      decls + body;
  if (body.find("void " + std::string(mainName) + "()") == std::string::npos) {
    *message = "the translated program has no entry function";
    return nullptr;
  }
  return prog;
}

}  // namespace d3dshader
