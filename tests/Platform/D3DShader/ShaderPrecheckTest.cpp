// Shader text that the assembler or the HLSL front end behind the translator does not survive
// (a hang, memory without bound, the process ended) is a compile error with a message; text
// close to it still compiles; a compiler that dies in its child process costs only its compile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "D3DShader/ShaderIsolation.h"
#include "D3DX9/D3DX9Effect.h"
#include "D3DX9/D3DX9Shader.h"
#include "common/TestSupport.h"
#include "fuzz/FuzzDevice.h"

namespace {

std::string Text(ID3DXBuffer* b) {
  return b ? std::string(static_cast<const char*>(b->GetBufferPointer()), b->GetBufferSize()) : std::string();
}

struct AsmCase {
  const char* name;
  std::string source;
  const char* message;  // "" when the source assembles
};

HRESULT AssembleWith(const std::string& source, const D3DXMACRO* macros, std::string* errors) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* messages = nullptr;
  HRESULT hr = D3DXAssembleShader(source.data(), static_cast<UINT>(source.size()), macros, nullptr, 0, &code,
                                  &messages);
  *errors = Text(messages);
  if (code) code->Release();
  if (messages) messages->Release();
  return hr;
}

// "#if" over a condition of `terms` ones joined by `op`, wrapped in `depth` parentheses.
std::string LongCondition(int terms, const std::string& op, int depth = 0) {
  std::string c;
  for (int i = 0; i < terms; ++i) c += (i ? op : "") + "1";
  return "ps_2_0\n#if " + std::string(depth, '(') + c + std::string(depth, ')') + "\nmov oC0, c0\n#endif\n";
}

// Each macro of A..H expands to the next eight times: 8^levels words in the end.
std::string ExponentialMacros(int levels) {
  std::string s = "ps_2_0\n";
  for (int i = 0; i < levels; ++i) {
    s += "#define " + std::string(1, static_cast<char>('A' + i));
    for (int k = 0; k < 8; ++k) s += " " + std::string(1, static_cast<char>('A' + i + 1));
    s += "\n";
  }
  return s + "#define " + std::string(1, static_cast<char>('A' + levels)) + " c0\nmov oC0, A\n";
}

TEST(ShaderPrecheck, AssemblyThatWouldNeverReturnIsAnError) {
  const char* kQuote = "a quote has no place";
  const char* kLongCondition = "a preprocessor condition of more than 64 terms";
  const AsmCase cases[] = {
      {"apostrophe at the end", "ps_2_0\nmov oC0, c0\n'", kQuote},
      {"double quote at the end", "ps_2_0\nmov oC0, c0\n\"", kQuote},
      {"quote inside a word", "ps_2_0\n#define SCALE c0\nm'ov oC0, SCALE", kQuote},
      {"quote after a semicolon", "ps_2_0\nmov oC0, c0 ; it's\n", kQuote},
      {"include with one quote", "ps_2_0\n#include \"x.inc\nmov oC0, c0\n", kQuote},
      {"include with two quotes after other text", "      #include[[[.ine p\"            \"", kQuote},
      {"macro of itself", "ps_2_0\n#define mov .w, mov\nmov oC0, c0\n", "'mov' expands into itself"},
      {"macro used alone", "ps_2_0\n#define X .w, X\nmov oC0, c0\nX\n", "'X' expands into itself"},
      {"macros of each other", "ps_2_0\n#define A .w, B\n#define B c0, A\nmov oC0, A\n", "expands into itself"},
      {"function-like macro", "ps_2_0\n#define F(a) .w, F(a)\nmov oC0, F(c0)\n", "'F' expands into itself"},
      {"continued definition", "ps_2_0\n#define G c0, \\\n G\nmov oC0, G\n", "'G' expands into itself"},
      {"macros that multiply", ExponentialMacros(8), "'A' expands to more than 65536 words"},
      {"condition dividing by zero", "ps_2_0\n#if 1/0\n#endif\nmov oC0, c0\n", "a division in a preprocessor condition"},
      {"condition taking a remainder", "ps_2_0\n#define Z 0\n#if 0\n#elif 1 % Z\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"directive read as a condition", "ps_2_0\n#ifedne A/B0\nmov oC0, c0\n", "a division in a preprocessor condition"},
      {"macro dividing in a condition", "ps_2_0\n#define E A/B\n#if E\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"division two macros down", "ps_2_0\n#define D 0\n#define E 4/D\n#define F E\n#if F\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"condition in the directive's own word", "ps_2_0\n#define e A%B\n#ife\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"definition in the directive's own word", "ps_2_0\n#definee A/B\n#ife\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"name defined twice, the first dividing", "ps_2_0\n#define E A/B\n#define E 1\n#if E\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      // A name right after digits is read as a name (0e is 0 and e).
      {"macro right after a number", "ps_2_0\n#define e A/B 0\n#if 00e c0\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      // An integer suffix belongs to its number (0l0e is 0l, 0 and e).
      {"macro after a number with an integer suffix", "ps_2_0\n#define e A/B 0\n#if 0l00e c0\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"macro after a suffixed number in a macro", "ps_2_0\n#define e A%B\n#define N 7UL0e\n#if N\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"macro right after a number in a macro", "ps_2_0\n#define e A%B\n#define N 1e\n#if N\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      // Lines end where the assembler ends them; blanks before a directive are its blanks.
      {"directive after a lone carriage return", "ps_2_0\n#\r#if 0/0\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"directive after a vertical tab", "ps_2_0\n\v#ife/0\n#endif\nmov oC0, c0\n", "a division in a preprocessor condition"},
      {"definition after a vertical tab", "ps_2_0\n#define\ve A/B\n#ife\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"directive after a form feed", "ps_2_0\n\f#if 1%0\n#endif\nmov oC0, c0\n", "a division in a preprocessor condition"},
      {"condition continued over a carriage return", "ps_2_0\n#if 1 \\\r/0\n#endif\nmov oC0, c0\n",
       "a division in a preprocessor condition"},
      {"lines ended by carriage returns and line feeds", "ps_2_0\r\n#if 1\r\nmov oC0, c0\r\n#endif\r\n", ""},
      // The assembler carries out a directive a macro expands to.
      {"condition in a macro", "ps_2_0\n#definep#ifn/n\np\nmov oC0, c0\n", "a directive in the replacement of the macro 'p'"},
      {"definition in a macro", "ps_2_0\n#define P # define Q 1/0\nP\nmov oC0, c0\n",
       "a directive in the replacement of the macro 'P'"},
      {"a hash in a macro", "ps_2_0\n#define H #\nmov oC0, c0\n", ""},
      {"numbers of other forms", "ps_2_0\n#if 0x10 > 5 && 1u && 08\nmov oC0, c0\n#else\nmov oC0, c1\n#endif\n", ""},
      {"conditions without division", "ps_2_0\n#define Q 2\n#if Q * 3 > 4\nmov oC0, c0\n#else\nmov oC0, c1\n#endif\n",
       ""},
      // The assembler may lex what looks like a comment: a quote there counts too.
      {"quote in a line comment", "ps_2_0\nmov oC0, c0 // don't\n", kQuote},
      {"quote after what looks like a block comment", "ps_2_0 ; x /*\nmov oC0, c0 '\n", kQuote},
      // An include line passes to the assembler, which asks for the file (there is none here);
      // one whose closing quote an escape takes is refused, also at the very end of the text.
      {"include name with an escape at the end of the text", "ps_2_0\nmov oC0, c0\n#include \"\\x\"",
       "Invalid #include directive"},
      {"include name", "ps_2_0\n#include \"x.inc\"\nmov oC0, c0\n", "Include callback failed"},
      {"version with a long minor number", "vs_1_65535\nmov oPos, v0\n", "a shader version has one digit"},
      {"version with a long major number", "ps_20_0\nmov oC0, c0\n", "a shader version has one digit"},
      {"long version from a macro", "#define V VS_1_1777777777\nV\nmov oPos, v0\n", "a shader version has one digit"},
      {"ordinary versions", "vs_1_1\nmov oPos, v0\n", ""},
      // Texts long enough to overflow a stack that grows with each character are read whole.
      {"version of 50,000 digits", "vs_1_" + std::string(50000, '1') + "\nmov oPos, v0\n", "a shader version has one digit"},
      {"include name of 50,000 characters", "ps_2_0\n#include \"" + std::string(50000, 'x') + "\" \r\nmov oC0, c0\n",
       "Include callback failed"},
      {"include of 50,000 quotes", "ps_2_0\n#include " + std::string(50000, '"') + "\nmov oC0, c0\n", kQuote},
      // Plain macros and comments are fine.
      {"comments without quotes", "ps_2_0\n// a comment\n/* another */ mov oC0, c0 // more\n", ""},
      {"macros that expand to others", "ps_2_0\n#define A B\n#define B c0\nmov oC0, A // A\n", ""},
      {"a macro used many times", "ps_2_0\n#define R r0\n#define S R, R\nmov R, c0\nadd S, c1\nmov oC0, R\n", ""},
      {"condition of many terms", LongCondition(65, "+"), kLongCondition},
      {"condition of many negations", "ps_2_0\n#if " + std::string(70, '!') + "1\nmov oC0, c0\n#endif\n", kLongCondition},
      {"condition nested deeply", LongCondition(1, "", 65), kLongCondition},
      {"condition long through its macros", "ps_2_0\n#define T 1+1+1+1+1+1+1+1+1+1\n#define U T+T+T\n#if U+U+U\n#endif\n"
                                           "mov oC0, c0\n", kLongCondition},
      {"condition long through a macro after a number",
       "ps_2_0\n#define T +1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1\n#if 1T T\n#endif\n"
       "mov oC0, c0\n", kLongCondition},
      {"condition of a directive read as one", "ps_2_0\n#ifx " + std::string(70, '(') + "\nmov oC0, c0\n", kLongCondition},
      {"short conditions", LongCondition(20, " && ", 4), ""},
      {"condition with a long comment", "ps_2_0\n#if 1 ; " + std::string(100, '(') + "\nmov oC0, c0\n#endif\n", ""},
      {"long macro asked only whether defined",
       "ps_2_0\n#define BIG 1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1\n"
       "#define BIGGER BIG+BIG\n#if defined(BIGGER) && defined BIG\nmov oC0, c0\n#endif\n", ""},
  };
  for (const AsmCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errors;
    HRESULT hr = AssembleWith(c.source, nullptr, &errors);
    if (*c.message) {
      EXPECT_EQ(E_FAIL, hr);
      EXPECT_NE(std::string::npos, errors.find("error X5000: ")) << errors;
      EXPECT_NE(std::string::npos, errors.find(c.message)) << errors;
    } else {
      EXPECT_EQ(D3D_OK, hr) << errors;
    }
  }
}

TEST(ShaderPrecheck, AMacroGivenByTheCallerIsCheckedToo) {
  const D3DXMACRO loop[] = {{"COLOUR", ".w, COLOUR"}, {nullptr, nullptr}};
  std::string errors;
  EXPECT_EQ(E_FAIL, AssembleWith("ps_2_0\nmov oC0, COLOUR\n", loop, &errors));
  EXPECT_NE(std::string::npos, errors.find("'COLOUR' expands into itself")) << errors;
  const D3DXMACRO plain[] = {{"COLOUR", "c1"}, {nullptr, nullptr}};
  EXPECT_EQ(D3D_OK, AssembleWith("ps_2_0\nmov oC0, COLOUR\n", plain, &errors)) << errors;
}

struct HlslCase {
  const char* name;
  const char* profile;
  const char* source;
  const char* message;  // "" when the source compiles
};

TEST(ShaderPrecheck, HlslThatWouldEndTheProcessIsAnError) {
  const char* kNoName = "parameter 1 of 'main' has no name";
  const HlslCase cases[] = {
      {"unnamed parameter, vertex", "vs_2_0", "float4 main(float) : POSITION { return 0; }", kNoName},
      {"unnamed parameter, pixel", "ps_2_0", "float main(float){ return 0; }", kNoName},
      {"unnamed parameter, shader model 3", "ps_3_0", "float4 main(float4 a : COLOR0, half) : COLOR { return a; }",
       "parameter 2 of 'main' has no name"},
      {"qualified unnamed parameter", "ps_2_0", "float4 main(in const float4 : COLOR0) : COLOR { return 0; }", kNoName},
      {"parameter of a struct type only", "ps_2_0",
       "struct S { float4 c : COLOR0; };\nfloat4 main(S) : COLOR { return 0; }", kNoName},
      {"malformed array parameter", "ps_2_0", "float4 main(float[ uv) : COLOR { return 0; }", "malformed array size"},
      {"array size never closed", "ps_2_0", "float4 main(float uv[2 : TEXCOORD0) : COLOR { return 0; }",
       "malformed array size"},
      {"mul of float1 and a matrix", "ps_2_0",
       "float4x4 M;\nfloat4 main(float1 n : TEXCOORD0) : COLOR { return mul(n, M); }", "one-component vectors"},
      {"mul of a matrix and float1", "vs_2_0",
       "float4x4 M;\nfloat4 main() : POSITION { float1 n = 1; return mul(M, n).xxxx; }", "one-component vectors"},
      {"mul of a float1 expression", "ps_2_0",
       "float4x4 M;\nfloat4 main() : COLOR { return mul(float1(2) * 2, M); }", "one-component vectors"},
      {"mul of vector<float, 1>", "ps_2_0",
       "float4x4 M;\nvector<float, 1> n;\nfloat4 main() : COLOR { return mul(n, M); }", "one-component vectors"},
      {"global declared with two types", "ps_2_0", "dword T;float T;\nfloat4 main() : COLOR { return T; }",
       "'T' is declared again with another type"},
      {"global array and scalar", "ps_2_0", "float4 C[2];\nfloat4 C;\nfloat4 main() : COLOR { return C; }",
       "'C' is declared again with another type"},
      // A syntax error the front end's recovery dereferences a null pointer on: the compile
      // runs in a child process, so it fails without ending this one.
      {"statement the front end stops on", "ps_2_0",
       "float4 C[2];\nfloat4 main(float2 uv : TEXCOORD0) : COLOR {\n  float4 t = 0;\n"
       "  for (int i = 0; i < 23 ++i) t += C[i];\n  return t;\n}\n",
       "error X3000"},
      // Close to those, and fine.
      // A named array parameter passes the check and meets the translator's own limit.
      {"named array parameter", "ps_2_0", "float4 main(float2 uv[2] : TEXCOORD0) : COLOR { return uv[1].xyxy; }",
       "arrays and matrices are not supported as stage inputs"},
      {"void parameter list", "ps_2_0", "float4 main(void) : COLOR { return 1; }", ""},
      {"unnamed parameter of a helper", "ps_2_0", "float f(float);\nfloat f(float x) { return x; }\n"
                                                 "float4 main() : COLOR { return f(1); }", ""},
      {"mul of float4 and a matrix", "vs_2_0",
       "float4x4 M;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, M); }", ""},
      {"float1 without mul", "ps_2_0", "float4 main() : COLOR { float1 a = 0.5; return a.xxxx; }", ""},
  };
  for (const HlslCase& c : cases) {
    SCOPED_TRACE(c.name);
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* messages = nullptr;
    HRESULT hr = D3DXCompileShader(c.source, static_cast<UINT>(std::strlen(c.source)), nullptr, nullptr, "main",
                                   c.profile, 0, &code, &messages, nullptr);
    const std::string errors = Text(messages);
    if (*c.message) {
      EXPECT_EQ(E_FAIL, hr);
      EXPECT_NE(std::string::npos, errors.find(": error X")) << errors;
      EXPECT_NE(std::string::npos, errors.find(c.message)) << errors;
    } else {
      EXPECT_EQ(D3D_OK, hr) << errors;
    }
    if (code) code->Release();
    if (messages) messages->Release();
  }
}

d3dshader::CompileResult DieOnRequest(const std::vector<std::string>& request) {
  if (request.at(0) == "die") std::raise(SIGSEGV);
  d3dshader::CompileResult ok;
  ok.messages = "memory(2,3): warning X3206: " + request.at(0) + "\n";
  auto program = std::make_shared<d3dshader::Program>();
  program->stage = d3dshader::Stage::Pixel;
  program->version = 0xFFFF0200u;
  program->body = "void hm_ps_main() {}\n";
  ok.program = program;
  return ok;
}

TEST(ShaderIsolation, ACompilerThatDiesCostsOnlyItsCompile) {
  // What the helper compiles comes back whole, the messages and the program; a helper that dies
  // gives a compile error, and the next compile has a new helper.
  for (const char* what : {"first", "die", "after", "die", "again"}) {
    SCOPED_TRACE(what);
    d3dshader::CompileResult r = d3dshader::CompileInChild(&DieOnRequest, {what}, "crash.fx");
    if (std::string(what) == "die") {
      EXPECT_EQ(nullptr, r.program);
      EXPECT_EQ(0u, r.messages.find("crash.fx(1,1): error X3000: the shader compiler stopped on this program ("))
          << r.messages;
      continue;
    }
    ASSERT_NE(nullptr, r.program);
    EXPECT_EQ("memory(2,3): warning X3206: " + std::string(what) + "\n", r.messages);
    EXPECT_EQ(d3dshader::Stage::Pixel, r.program->stage);
    EXPECT_EQ(0xFFFF0200u, r.program->version);
    EXPECT_EQ("void hm_ps_main() {}\n", r.program->body);
  }
}

// Another compile function than the other tests', so that the helper starts anew for it.
d3dshader::CompileResult CompileNothing(const std::vector<std::string>&) { return d3dshader::CompileResult(); }

// Forked without an exec, the helper would hold every descriptor of the renderer for its life
// (the log, the X connection, sockets): it keeps its standard streams and its socket only.
TEST(ShaderIsolation, TheHelperHoldsOnlyItsStandardStreamsAndItsSocket) {
  const std::string file = hmtest::Root() + "/held-open.log";
  FILE* stream = std::fopen(file.c_str(), "w+");
  ASSERT_NE(stream, nullptr);
  const int raw = open(file.c_str(), O_RDONLY);
  ASSERT_GE(raw, 0);
  d3dshader::CompileInChild(&CompileNothing, {"x"}, "held.fx");  // answered after the helper's start
  const int pid = d3dshader::HelperProcessId();
  ASSERT_GT(pid, 0);
  ASSERT_NE(pid, getpid()) << "the compile ran in a helper";
  const std::vector<hmtest::Descriptor> fds = hmtest::OpenDescriptors(pid);
  ASSERT_FALSE(fds.empty()) << "the helper's descriptors";
  int sockets = 0;
  std::vector<std::string> others;
  for (const hmtest::Descriptor& d : fds) {
    if (d.fd <= 2) continue;
    if (d.target.compare(0, 7, "socket:") == 0)
      ++sockets;
    else
      others.push_back(std::to_string(d.fd) + " -> " + d.target);
  }
  EXPECT_EQ(sockets, 1);
  EXPECT_TRUE(others.empty()) << others.size() << " more, the first " << others.front();
  close(raw);
  std::fclose(stream);
}

// An effect compiles its passes' shaders the same way.
TEST(ShaderPrecheck, AnEffectWithSuchAShaderFailsWithItsMessage) {
  const std::string text =
      "float4x4 M;\n"
      "float4 VS(float4 p : POSITION, float1 k : TEXCOORD0) : POSITION { return mul(k, M) + p; }\n"
      "float4 PS(float) : COLOR { return 1; }\n"
      "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
  hmfuzz::Device* device = new hmfuzz::Device;
  ID3DXEffect* effect = nullptr;
  ID3DXBuffer* errors = nullptr;
  EXPECT_TRUE(FAILED(D3DXCreateEffect(device, text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0,
                                      nullptr, &effect, &errors)));
  EXPECT_EQ(nullptr, effect);
  const std::string messages = Text(errors);
  EXPECT_NE(std::string::npos, messages.find("one-component vectors")) << messages;
  if (errors) errors->Release();
  device->Release();
}

}  // namespace
