#include "D3DShader/AsmCompat.h"

#include <map>
#include <regex>
#include <set>

namespace d3dshader {
namespace {

constexpr uint32_t kOpMov = 1, kOpTexcoord = 64, kOpDef = 81, kOpComment = 0xFFFE, kOpEnd = 0xFFFF;
constexpr uint32_t kRegTexture = 3;
constexpr uint32_t kSaturate = 1u << 20;
constexpr uint32_t kSrcModifierMask = 0xFu << 24;
constexpr uint32_t kIdentitySwizzle = 0xE4u << 16;

uint32_t RegisterType(uint32_t param) { return ((param >> 28) & 7) | ((param >> 8) & 0x18); }

constexpr uint32_t kCoissue = 1u << 30;

// Components of registers (type, number) an instruction writes and reads, as bits 4 * slot + c
// of a map from register to a 4-bit set.
struct Access {
  std::map<uint32_t, uint32_t> writes, reads;
};

uint32_t RegisterKey(uint32_t param) { return (RegisterType(param) << 11) | (param & 0x7FF); }

Access AccessOf(const uint32_t* p, size_t params) {
  Access a;
  if (params == 0) return a;
  a.writes[RegisterKey(p[0])] |= (p[0] >> 16) & 0xF;
  for (size_t i = 1; i < params; ++i) {
    uint32_t comps = 0;
    for (int c = 0; c < 4; ++c) comps |= 1u << ((p[i] >> (16 + 2 * c)) & 3);
    a.reads[RegisterKey(p[i])] |= comps;
  }
  return a;
}

bool Overlaps(const std::map<uint32_t, uint32_t>& x, const std::map<uint32_t, uint32_t>& y) {
  for (const auto& kv : x) {
    auto it = y.find(kv.first);
    if (it != y.end() && (it->second & kv.second)) return true;
  }
  return false;
}

}  // namespace

std::vector<uint32_t> RewriteForTranslation(const uint32_t* tokens, size_t count) {
  std::vector<uint32_t> in(tokens, tokens + count);
  if (count < 2 || (tokens[0] >> 16) != 0xFFFF || ((tokens[0] >> 8) & 0xFF) != 1) return in;
  const uint32_t minor = tokens[0] & 0xFF;
  std::vector<uint32_t> out{tokens[0]};
  size_t i = 1;
  size_t previousAt = 0;  // where the last arithmetic instruction starts in `out`, 0 for none
  Access previous;
  while (i < count) {
    const uint32_t op = tokens[i] & 0xFFFF;
    if (op == kOpEnd) {
      out.insert(out.end(), tokens + i, tokens + count);
      return out;
    }
    size_t params = 0;
    if (op == kOpComment) {
      params = (tokens[i] >> 16) & 0x7FFF;
    } else if (op == kOpDef) {
      params = 5;  // a register and four raw floats, whatever their sign bits
    } else {
      while (i + 1 + params < count && (tokens[i + 1 + params] & 0x80000000u)) ++params;
    }
    if (i + 1 + params > count) return in;
    const uint32_t* p = tokens + i + 1;
    const size_t at = out.size();
    if (op == kOpTexcoord && minor < 4 && params == 1 && RegisterType(p[0]) == kRegTexture) {
      const uint32_t reg = p[0] & 0x7FF;
      out.push_back(kOpMov);
      out.push_back(p[0] | kSaturate);
      out.push_back(0x80000000u | (kRegTexture << 28) | kIdentitySwizzle | reg);
    } else if (op == kOpTexcoord && minor == 4 && params == 2) {
      out.push_back(kOpMov);
      out.push_back(p[0]);
      out.push_back(p[1] & ~kSrcModifierMask);  // _dz/_dw projections are not read
    } else if ((tokens[i] & kCoissue) && previousAt) {
      // The two halves of a co-issued pair read their sources before either writes. The
      // translator runs them in order, so the second goes first when it reads what the first
      // writes (unless the first reads what the second writes as well: no order does both).
      const Access current = AccessOf(p, params);
      const bool readsPrevious = Overlaps(current.reads, previous.writes);
      const bool previousReads = Overlaps(previous.reads, current.writes);
      std::vector<uint32_t> inst(tokens + i, tokens + i + 1 + params);
      if (readsPrevious && !previousReads) {
        inst[0] &= ~kCoissue;
        out.insert(out.begin() + static_cast<long>(previousAt), inst.begin(), inst.end());
      } else {
        out.insert(out.end(), inst.begin(), inst.end());
      }
      previousAt = 0;
      i += 1 + params;
      continue;
    } else {
      out.insert(out.end(), tokens + i, tokens + i + 1 + params);
    }
    if (op != kOpComment && op != kOpDef && params > 0) {
      previousAt = at;
      previous = AccessOf(p, params);
    }
    i += 1 + params;
  }
  return in;  // no end token: left for the translator to refuse
}

std::string AdjustPixelText(std::string text, uint32_t version) {
  const uint32_t major = (version >> 8) & 0xFF;
  static const std::regex kVPos(R"(vec4 ps_vPos = vec4\(gl_FragCoord\.x,[^;]*;)");
  text = std::regex_replace(text, kVPos, "vec4 ps_vPos = vec4(gl_FragCoord.xy - vec2(0.5), gl_FragCoord.zw);");
  if (major >= 2) {
    static const std::regex kKill(R"(any\(lessThan\(([\w\[\]]+)\.xyz, vec3\(0\.0\)\)\))");
    text = std::regex_replace(text, kKill, "any(lessThan($1, vec4(0.0)))");
  }
  if (major == 1 && (version & 0xFF) == 4) {
    static const std::regex kT(R"(\bps_t(\d)\b)");
    std::set<std::string> used;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kT); it != std::sregex_iterator(); ++it)
      used.insert((*it)[1]);
    std::string decls;
    for (const std::string& n : used) {
      const std::string decl = "vec4 ps_t" + n;
      if (text.find(decl + " ") == std::string::npos && text.find(decl + ";") == std::string::npos)
        decls += decl + " = gl_TexCoord[" + n + "];\n";
    }
    const size_t at = text.find("void main()");
    if (!decls.empty() && at != std::string::npos) text.insert(at, decls);
  }
  return text;
}

}  // namespace d3dshader
