// 100,000 textured, lit triangles at 1280x720 through the Direct3D 9 stand-in, beside the same
// scene drawn with plain GL calls in the same process; then the same scene through an HLSL
// vertex/pixel shader pair, and the cost of compiling a scene's worth of meta-effect shaders.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "D3D9/D3D9.h"
#include "D3D9/D3D9Gl.h"
#include "D3D9/D3D9Present.h"
#include "D3D9/D3D9Test.h"
#include "D3DShader/ShaderProgram.h"
#include "D3DX9/D3DX9.h"

namespace {

// Draws one shared vertex array through a Direct3D 9 device and through plain OpenGL, taking turns
// in two EGL contexts of one process, and prints frame rates, CPU times and their ratios. The
// stages after that run on the same device and reuse the vertex buffer, texture and light that
// main set up, so their order matters, and the device's context must be current again before they
// start. They time an HLSL shader pair, repeated shader compilation and textures with automatic
// mipmaps. Finally the program starts itself with --first-draws in child processes and reads two
// numbers from each one's output.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};
// Must describe Vertex exactly, in the order Direct3D fixes for these flags: position (12 bytes),
// normal (12), one texture coordinate pair (8), 32 bytes in all. The GL attribute offsets and the
// vertex declaration in main repeat the same layout, so a change to Vertex means changing all of
// them.
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// kFrames * kTris is multiplied as a 32-bit unsigned value in the reports below. It is 3,000,000
// now; raising either constant must keep the product under about 4.29 billion.
constexpr UINT kTris = 100000, kW = 1280, kH = 720, kFrames = 30;
constexpr int kRounds = 5;

// Tiles the square from -1 to 1 with a grid of cells, two triangles each. For 100,000 triangles,
// sqrt(50,000) is 223.6, so side is 224: its 50,176 cells are enough for the 50,000 needed, and
// the last row stays partly empty.
std::vector<Vertex> Scene() {
  std::vector<Vertex> v;
  v.reserve(kTris * 3);
  UINT side = static_cast<UINT>(std::sqrt(kTris / 2.0)) + 1;
  for (UINT i = 0; v.size() < kTris * 3; ++i) {
    // i % side is the column and i / side the row, both in integers; the leading 2.f makes the
    // final division a float one. Cell 225 is column 1, row 1, so it starts at about -0.991 on
    // both axes and is 2/224, about 0.0089, wide.
    float x0 = -1.f + 2.f * (i % side) / side, y0 = -1.f + 2.f * (i / side % side) / side, d = 2.f / side;
    Vertex a{x0, y0, 0.5f, 0, 0, -1, 0, 0}, b{x0 + d, y0, 0.5f, 0, 0, -1, 1, 0}, c{x0, y0 + d, 0.5f, 0, 0, -1, 0, 1},
        e{x0 + d, y0 + d, 0.5f, 0, 0, -1, 1, 1};
    // Both triangles of a cell wind the same way and share the edge from b to c.
    v.insert(v.end(), {a, c, b, b, c, e});
  }
  // Each cell adds six vertices, so an odd kTris would overshoot by one triangle; this trims it.
  // With an even count it changes nothing.
  v.resize(kTris * 3);
  return v;
}

// Uses the steady clock, so an adjustment of the system time during a run cannot distort an
// interval.
double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU seconds of every thread of the process (llvmpipe's rasteriser threads included): less
// disturbed than wall time by other load on the machine.
double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  // The clock id sets the scope: the default sums all threads, while CLOCK_THREAD_CPUTIME_ID
  // counts the calling thread alone. Callers subtract two readings of the same clock.
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Shaders written the way the meta-effects write them: constants at fixed registers, declared
// by a header in front of the program.
const char* const kLitVS =
    "float4x4 WorldViewProjection : register(c0);\nfloat4x4 World : register(c4);\n"
    "float4 LightDirection : register(c8);\nfloat4 Ambient : register(c9);\n"
    "struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 diff : COLOR0; float fog : FOG; };\n"
    "VSOut main(float4 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {\n"
    "  VSOut o; o.pos = mul(p, WorldViewProjection); o.uv = uv;\n"
    "  float3 wn = normalize(mul(n, (float3x3)World));\n"
    "  o.diff = saturate(Ambient + max(0, dot(wn, -LightDirection.xyz))); o.fog = 1; return o; }\n";
// Sampler s0 is texture stage 0, where main keeps the checkered texture bound, and COLOR0 carries
// the light computed per vertex by kLitVS.
const char* const kLitPS =
    "sampler Diffuse : register(s0);\n"
    "float4 main(float2 uv : TEXCOORD0, float4 diff : COLOR0) : COLOR { return tex2D(Diffuse, uv) * diff; }\n";
// Each row holds a profile, a source whose entry point is main, and a label used only in error
// messages. These shaders are compiled but not drawn with. main derives the expected count from
// the array's size, so a new row needs no other change.
const char* const kSceneShaders[][3] = {
    {"vs_2_0", "float4x4 WorldViewProjection : register(c0);\nfloat4x3 Bones[72] : register(c8);\n"
               "float4 main(float4 p : POSITION, float4 w : BLENDWEIGHT, float4 i : BLENDINDICES) : POSITION {\n"
               "  float3 s = mul(p, Bones[i.x]) * w.x + mul(p, Bones[i.y]) * w.y + mul(p, Bones[i.z]) * w.z;\n"
               "  return mul(float4(s, 1), WorldViewProjection); }\n", "skinned"},
    {"vs_2_0", "float4x4 WorldViewProjection : register(c0);\nfloat4 LightPosition : register(c4);\n"
               "float4 EyePosition : register(c5);\n"
               "struct O { float4 p : POSITION; float2 uv : TEXCOORD0; float3 l : TEXCOORD1; float3 h : TEXCOORD2; };\n"
               "O main(float4 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0, float3 t : TANGENT) {\n"
               "  O o; o.p = mul(p, WorldViewProjection); o.uv = uv; float3 b = cross(n, t);\n"
               "  float3 l = normalize(LightPosition.xyz - p.xyz); float3 e = normalize(EyePosition.xyz - p.xyz);\n"
               "  float3x3 tbn = float3x3(t, b, n); o.l = mul(tbn, l); o.h = mul(tbn, normalize(l + e)); return o; }\n",
     "bump"},
    {"ps_2_0", "sampler Diffuse : register(s0);\nsampler Bump : register(s1);\nfloat4 Specular : register(c0);\n"
               "float4 main(float2 uv : TEXCOORD0, float3 l : TEXCOORD1, float3 h : TEXCOORD2) : COLOR {\n"
               "  float3 n = tex2D(Bump, uv).xyz * 2 - 1; float d = saturate(dot(n, normalize(l)));\n"
               "  float s = pow(saturate(dot(n, normalize(h))), Specular.w);\n"
               "  return tex2D(Diffuse, uv) * d + Specular * s; }\n", "bump"},
    {"ps_2_0", "sampler Diffuse : register(s0);\nsamplerCUBE Environment : register(s1);\n"
               "float4 Reflectivity : register(c0);\n"
               "float4 main(float2 uv : TEXCOORD0, float3 r : TEXCOORD1) : COLOR {\n"
               "  return lerp(tex2D(Diffuse, uv), texCUBE(Environment, r), Reflectivity.x); }\n", "environment"},
    {"vs_2_0", "float4x4 WorldViewProjection : register(c0);\nfloat4x4 World : register(c4);\n"
               "float4 EyePosition : register(c8);\n"
               "struct O { float4 p : POSITION; float2 uv : TEXCOORD0; float3 r : TEXCOORD1; };\n"
               "O main(float4 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {\n"
               "  O o; o.p = mul(p, WorldViewProjection); o.uv = uv; float3 wp = mul(p, World).xyz;\n"
               "  float3 wn = normalize(mul(n, (float3x3)World)); o.r = reflect(wp - EyePosition.xyz, wn); return o; }\n",
     "environment"},
    {"ps_2_0", "sampler Diffuse : register(s0);\nfloat4 AlphaScale : register(c0);\n"
               "float4 main(float2 uv : TEXCOORD0, float4 c : COLOR0) : COLOR {\n"
               "  float4 t = tex2D(Diffuse, uv); clip(t.a - 0.5); return t * c * AlphaScale; }\n", "alpha-test"},
};

// Compiles the scene's shaders; returns seconds. A marker declaration makes each round's sources
// new to the translation cache unless `again` repeats the previous round.
double CompileScene(int round, int* count) {
  auto t0 = std::chrono::steady_clock::now();
  *count = 0;
  for (const auto& sh : kSceneShaders) {
    // The round number is part of the text, so equal numbers give identical sources and a new
    // number changes every source. main passes 1, 1 and 2 to get a first compile, a repeat and a
    // fresh set.
    std::string src = "static const float BenchRound = " + std::to_string(round) + ";\n" + sh[1];
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    // A failure is reported and left out of the count, and the loop goes on, so one run names
    // every shader that fails. main compares the count with the number of rows afterwards.
    if (SUCCEEDED(D3DXCompileShader(src.c_str(), static_cast<UINT>(src.size()), nullptr, nullptr, "main", sh[0], 0,
                                    &code, &errors, nullptr)))
      ++*count;
    else
      fprintf(stderr, "error: compile of the %s shader failed: %s\n", sh[2],
              errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    // The two buffers are tested separately because either can still be null, and a compile that
    // succeeds may also return messages.
    if (code) code->Release();
    if (errors) errors->Release();
  }
  return Seconds(t0);
}

// A window of the benchmark's own: every presented frame is read back and handed over, as it
// is on screen, and each frame's pixels are checked to arrive.
class BenchWindow : public Platform::D3D9PresentTarget {
 public:
  // The object's own address serves as the window handle. It is only compared, not used as a real
  // window, and it stays valid as long as the object does not move.
  HWND hwnd() { return reinterpret_cast<HWND>(this); }
  bool GetClientSize(HWND window, UINT* width, UINT* height) override {
    // Any other handle is refused and the output sizes are left untouched. For its own handle the
    // size is fixed at kW by kH, the size main also requests for the device.
    if (window != hwnd()) return false;
    *width = kW;
    *height = kH;
    return true;
  }
  // Reads one byte of the centre pixel, taking pitch in bytes and four bytes a pixel. With a pitch
  // of 5120 that is 360 * 5120 + 640 * 4 = offset 1,845,760.
  void PresentPixels(HWND, const BYTE* pixels, UINT width, UINT height, UINT pitch, const RECT*) override {
    ++frames;
    checksum += pixels[(height / 2) * pitch + (width / 2) * 4];
  }
  UINT frames = 0;
  uint64_t checksum = 0;
};

// The scene's one directional light, on.
void SceneLight(IDirect3DDevice9* dev) {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {1, 1, 1, 1};
  // Not of unit length: normalised it is about (0, -0.53, 0.85). The plain GL shader and the HLSL
  // light constants in main repeat this direction, so all three must change together for the
  // pictures to stay comparable.
  l.Direction = {0.f, -0.5f, 0.8f};
  dev->SetLight(0, &l);
  dev->LightEnable(0, TRUE);
}

// First draws of new fixed-function state combinations and of a shader pair, in a process of
// their own (the driver's caches in memory start empty): average and worst milliseconds.
int FirstDraws() {
  // The exit status is part of the result: returning 1 when there is no device makes
  // ChildFirstDraws report failure.
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(256, 256);
  IDirect3DDevice9* dev = nullptr;
  if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev)))
    return 1;
  IDirect3DTexture9* tex = nullptr;
  dev->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
  SceneLight(dev);
  const Vertex tri[3] = {{-1, -1, 0.5f, 0, 0, -1, 0, 0}, {1, -1, 0.5f, 0, 0, -1, 1, 0}, {0, 1, 0.5f, 0, 0, -1, 0, 1}};
  // The steps add up: each one changes the state left by those before it, so the fourth draw has
  // lighting, a texture, fog and alpha test together. Reordering them changes which combinations
  // are measured.
  std::vector<std::function<void()>> combos = {
      [&] { dev->SetRenderState(D3DRS_LIGHTING, TRUE); },
      [&] { dev->SetTexture(0, tex); },
      [&] { dev->SetRenderState(D3DRS_FOGENABLE, TRUE); dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR); },
      [&] { dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE); },
      [&] { dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE); dev->SetTexture(1, tex); },
      [&] { dev->SetRenderState(D3DRS_SPECULARENABLE, TRUE); },
  };
  double total = 0, worst = 0;
  dev->SetFVF(kFvf);
  for (auto& combo : combos) {
    // The state is set before the clock starts, so the figure covers the draw and whatever work
    // the device puts off until then.
    combo();
    auto t0 = std::chrono::steady_clock::now();
    dev->BeginScene();
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Vertex));
    dev->EndScene();
    // Waits until GL has finished, so that queued work counts towards this combination and not the
    // next one.
    glFinish();
    double ms = Seconds(t0) * 1e3;
    total += ms;
    worst = std::max(worst, ms);
  }
  // ChildFirstDraws parses this line as two numbers, average then worst. Anything printed to
  // standard output ahead of it would break the parsing.
  printf("%.1f %.1f\n", total / combos.size(), worst);
  // A Direct3D device holds a reference to each bound texture, so both stages are cleared before
  // the texture is released.
  dev->SetTexture(0, nullptr);
  dev->SetTexture(1, nullptr);
  tex->Release();
  dev->Release();
  d3d->Release();
  return 0;
}

// Runs FirstDraws in a child process with the given runtime root and environment; false when
// it could not run.
bool ChildFirstDraws(const std::string& root, const char* extraEnv, double* avg, double* worst) {
  // The cache this process chose is not the child's.
  std::string cmd = "env -u MESA_SHADER_CACHE_DIR -u MESA_SHADER_CACHE_MAX_SIZE HOLLOWMERE_ROOT='" + root + "' " +
                    extraEnv + " /proc/" + std::to_string(getpid()) + "/exe --first-draws";
  // The path names this process's id because /proc/self/exe would be resolved by env and so point
  // at env itself. This process waits for the child, so the path stays valid. extraEnv is either
  // empty or a NAME=value pair that env applies.
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return false;
  int n = fscanf(f, "%lf %lf", avg, worst);
  // pclose comes first so that it runs even when the parsing failed; it waits for the child and
  // closes the pipe. Success needs both a zero exit status and two numbers.
  return pclose(f) == 0 && n == 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything else because the child creates a small device of its own and must not
  // start the whole benchmark again.
  if (argc > 1 && std::string(argv[1]) == "--first-draws") return FirstDraws();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return 1;
  BenchWindow window;
  Platform::SetD3D9PresentTarget(&window);
  D3DPRESENT_PARAMETERS pp = Platform::D3D9Test::HeadlessParams(kW, kH);
  pp.hDeviceWindow = window.hwnd();
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;  // as the renderer presents with vertical sync
  IDirect3DDevice9* dev = nullptr;
  if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) return 1;
  std::vector<Vertex> verts = Scene();
  IDirect3DVertexBuffer9* vb = nullptr;
  dev->CreateVertexBuffer(static_cast<UINT>(verts.size() * sizeof(Vertex)), D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_MANAGED,
                          &vb, nullptr);
  void* p;
  // An offset and size of zero lock the whole buffer, 300,000 vertices of 32 bytes, or 9.6 MB.
  vb->Lock(0, 0, &p, 0);
  std::memcpy(p, verts.data(), verts.size() * sizeof(Vertex));
  vb->Unlock();
  IDirect3DTexture9* tex = nullptr;
  dev->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  // Squares of 16 texels alternate by bit 4 of x ^ y: at (20, 3) the xor is 23, which has the bit,
  // so the texel is white; at (20, 20) it is 0 and the texel grey. Rows advance by Pitch, which
  // may exceed 1024 bytes. The GL texture below repeats this pattern.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch)[x] = ((x ^ y) & 16) ? 0xFFFFFFFF : 0xFF808080;
  tex->UnlockRect(0);
  D3DMATERIAL9 m{};
  m.Diffuse = m.Ambient = {1, 1, 1, 1};
  dev->SetMaterial(&m);
  SceneLight(dev);
  // 0x20 is 32/255, about 0.125, the ambient term that the GL shader and the HLSL constants also
  // use.
  dev->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetTexture(0, tex);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetFVF(kFvf);
  dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
  // Draws with whatever state is bound, which lets the HLSL stage reuse it after setting its
  // shaders. Present also delivers the pixels to the window, a cost that glFrame does not have.
  // The clear colour's blue, 0x40, matches the 0.25 in glFrame.
  auto frame = [&] {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.f, 0);
    dev->BeginScene();
    dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, kTris);
    dev->EndScene();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  };
  // An untimed frame, so that first-use work stays out of the rounds.
  frame();
  glFinish();
  // The display and context are read back from EGL, so this must come after the device is created
  // and before any other context is made current.
  EGLDisplay display = eglGetCurrentDisplay();
  EGLContext d3dContext = eglGetCurrentContext();
  EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                       EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // Shares nothing with the device's context, so the GL side needs its own texture and vertex
  // buffer. It has no surface either and can only draw into the framebuffer object made below.
  EGLContext glContext = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctxAttrs);
  if (glContext == EGL_NO_CONTEXT) return 1;
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, glContext);

  // Plain GL: the same draw with a minimal lit, textured program into an FBO of the same size.
  const char* vs = "#version 330 core\nlayout(location=0) in vec3 p; layout(location=1) in vec3 n;"
                   "layout(location=4) in vec2 t; out vec2 vt; out float lit;"
                   "void main(){ gl_Position = vec4(p.x, -p.y, p.z, 1.0); vt = t;"
                   " lit = min(1.0, 0.125 + max(dot(n, -normalize(vec3(0.0,-0.5,0.8))), 0.0)); }";
  // The sampler is not assigned, so it keeps GL's default of unit 0, where gtex is bound. For this
  // scene's normals lit is about 0.125 + 0.848 = 0.973, just under the cap of 1.
  const char* fs = "#version 330 core\nin vec2 vt; in float lit; uniform sampler2D s; out vec4 c;"
                   "void main(){ c = texture(s, vt) * lit; }";
  auto compile = [](GLenum type, const char* src) {
    GLuint sh = glCreateShader(type);
    glShaderSource(sh, 1, &src, nullptr);
    glCompileShader(sh);
    return sh;
  };
  GLuint prog = glCreateProgram();
  glAttachShader(prog, compile(GL_VERTEX_SHADER, vs));
  glAttachShader(prog, compile(GL_FRAGMENT_SHADER, fs));
  glLinkProgram(prog);
  GLuint fbo, color, depth, buf, gtex, vao;
  glGenFramebuffers(1, &fbo);
  glGenTextures(1, &color);
  glBindTexture(GL_TEXTURE_2D, color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kW, kH);
  // Bindings belong to the context and survive the switches between contexts, so the framebuffer,
  // program, texture and vertex array are bound once here and glFrame only clears and draws.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
  glGenTextures(1, &gtex);
  glActiveTexture(GL_TEXTURE0);
  // Also displaces the colour attachment from unit 0; otherwise the draw would sample the texture
  // it is writing to.
  glBindTexture(GL_TEXTURE_2D, gtex);
  std::vector<DWORD> texels(256 * 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) texels[y * 256 + x] = ((x ^ y) & 16) ? 0xFFFFFFFF : 0xFF808080;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
  // Only level 0 is uploaded. GL's default minifying filter expects mipmaps, and without them the
  // texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // A core profile needs a vertex array object bound before attributes are set. Each attribute
  // pointer then records the buffer bound at that moment, so buf is bound before them.
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &buf);
  glBindBuffer(GL_ARRAY_BUFFER, buf);
  glBufferData(GL_ARRAY_BUFFER, verts.size() * sizeof(Vertex), verts.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(12));
  glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(24));
  for (GLuint a : {0u, 1u, 4u}) glEnableVertexAttribArray(a);
  for (GLuint a : {2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u}) glDisableVertexAttribArray(a);
  glUseProgram(prog);
  // A context first made current without a surface starts with an empty viewport, so the size has
  // to be given.
  glViewport(0, 0, kW, kH);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  auto glFrame = [&] {
    glClearColor(0, 0, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, kTris * 3);
    glFlush();
  };
  glFrame();
  glFinish();
  // Alternating rounds, best of each: other load on the machine hits both sides alike.
  // The calling thread's share is the serial part (vertex processing and binning): on a quiet
  // machine it, not the rasteriser, bounds the frame.
  double d3dTime = 1e30, glTime = 1e30, d3dCpu = 1e30, glCpu = 1e30, d3dMain = 1e30, glMain = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    // The switch comes before the clocks start, so its cost falls on neither side.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, d3dContext);
    auto t0 = std::chrono::steady_clock::now();
    double c0 = CpuSeconds(), m0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (UINT i = 0; i < kFrames; ++i) frame();
    // Inside the timed span: the loop may only queue work, and the time has to include its
    // completion.
    glFinish();
    // Each minimum is kept on its own, so the best wall time and the best CPU time may come from
    // different rounds.
    d3dTime = std::min(d3dTime, Seconds(t0));
    d3dCpu = std::min(d3dCpu, CpuSeconds() - c0);
    d3dMain = std::min(d3dMain, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - m0);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, glContext);
    t0 = std::chrono::steady_clock::now();
    c0 = CpuSeconds();
    m0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (UINT i = 0; i < kFrames; ++i) glFrame();
    glFinish();
    glTime = std::min(glTime, Seconds(t0));
    glCpu = std::min(glCpu, CpuSeconds() - c0);
    glMain = std::min(glMain, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - m0);
  }
  // The device's context must be current for the stages that follow, and a context that is still
  // current would not be destroyed at once. The GL objects above go with their context.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, d3dContext);
  eglDestroyContext(display, glContext);
  // A best round of 0.5 s would print 30 / 0.5 = 60 fps and 3,000,000 / 0.5 / 1e6 = 6 Mtris/s.
  printf("Direct3D 9 stand-in: %.1f fps, %.2f Mtris/s\n", kFrames / d3dTime, kFrames * kTris / d3dTime / 1e6);
  printf("plain OpenGL:        %.1f fps, %.2f Mtris/s\n", kFrames / glTime, kFrames * kTris / glTime / 1e6);
  printf("wall-time ratio (stand-in / GL, frames presented into a window): %.2f\n", d3dTime / glTime);
  printf("CPU per frame, all threads: stand-in %.1f ms, GL %.1f ms, CPU ratio %.2f\n", d3dCpu / kFrames * 1e3,
         glCpu / kFrames * 1e3, d3dCpu / glCpu);
  printf("CPU per frame, calling thread: stand-in %.1f ms, GL %.1f ms\n", d3dMain / kFrames * 1e3,
         glMain / kFrames * 1e3);

  // The shader variant: the same scene through an HLSL pair and a vertex declaration.
  auto compile0 = std::chrono::steady_clock::now();
  ID3DXBuffer* vsCode = nullptr;
  ID3DXBuffer* psCode = nullptr;
  ID3DXBuffer* errors = nullptr;
  if (FAILED(D3DXCompileShader(kLitVS, static_cast<UINT>(strlen(kLitVS)), nullptr, nullptr, "main", "vs_2_0", 0,
                               &vsCode, &errors, nullptr)) ||
      FAILED(D3DXCompileShader(kLitPS, static_cast<UINT>(strlen(kLitPS)), nullptr, nullptr, "main", "ps_2_0", 0,
                               &psCode, &errors, nullptr))) {
    printf("shader compile failed: %s\n", errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    return 1;
  }
  double firstCompile = Seconds(compile0);
  IDirect3DVertexShader9* vsh = nullptr;
  IDirect3DPixelShader9* psh = nullptr;
  dev->CreateVertexShader(static_cast<const DWORD*>(vsCode->GetBufferPointer()), &vsh);
  dev->CreatePixelShader(static_cast<const DWORD*>(psCode->GetBufferPointer()), &psh);
  vsCode->Release();
  psCode->Release();
  // Byte offsets 0, 12 and 24 follow Vertex, and the usages match the input semantics of kLitVS.
  // Setting this declaration replaces the vertex format chosen earlier with SetFVF.
  const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                   {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                   {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                   D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  dev->CreateVertexDeclaration(els, &decl);
  dev->SetVertexDeclaration(decl);
  dev->SetVertexShader(vsh);
  dev->SetPixelShader(psh);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Two registers of four floats: c8 is the light's direction, already normalised because kLitVS
  // does not do it, and c9 is the ambient colour. The identity matrices fill c0 to c3 and c4 to
  // c7.
  const float light[8] = {0.f, -0.53f, 0.85f, 0.f, 0.125f, 0.125f, 0.125f, 1.f};
  dev->SetVertexShaderConstantF(0, identity, 4);
  dev->SetVertexShaderConstantF(4, identity, 4);
  dev->SetVertexShaderConstantF(8, light, 2);
  dev->SetStreamSource(0, vb, 0, sizeof(Vertex));
  // The pair's first frame is timed apart, so the loop after it measures the steady state. That
  // loop runs once, unlike the best of five rounds kept above.
  auto link0 = std::chrono::steady_clock::now();
  frame();
  glFinish();
  double firstDraw = Seconds(link0);
  auto t0 = std::chrono::steady_clock::now();
  for (UINT i = 0; i < kFrames; ++i) frame();
  glFinish();
  double shaderTime = Seconds(t0);
  printf("HLSL shader pair:    %.1f fps, %.2f Mtris/s (first compile of the pair %.1f ms, first draw with "
         "GL compile and link %.1f ms)\n",
         kFrames / shaderTime, kFrames * kTris / shaderTime / 1e6, firstCompile * 1e3, firstDraw * 1e3);
  int n = 0;
  // The counter runs for the whole process, so each figure is a difference from this baseline. If
  // it went 10, 16, 16, 22, first would be 6, cached 0 and second 6.
  uint32_t before = d3dshader::TranslationCount();
  double scene = CompileScene(1, &n);
  uint32_t first = d3dshader::TranslationCount() - before;
  double again = CompileScene(1, &n);
  // Counts sources translated again during the repeat, not cache hits: 0 means that all of them
  // came from the cache.
  uint32_t cached = d3dshader::TranslationCount() - before - first;
  double fresh = CompileScene(2, &n);
  uint32_t second = d3dshader::TranslationCount() - before - first - cached;
  printf("meta-effect shaders of a scene (%d): %.1f ms for %u translations (%.1f ms each); %.2f ms again "
         "(%u translated, the rest from the cache); %.1f ms for %u new sources\n",
         n, scene * 1e3, first, scene * 1e3 / (first ? first : 1), again * 1e3, cached, fresh * 1e3, second);
  // A shader of the bench's own that does not compile is a fault of the translation, not a
  // figure: the run ends with it.
  const int kSceneShaderCount = static_cast<int>(sizeof kSceneShaders / sizeof *kSceneShaders);
  // n holds the count of the last CompileScene call, since each call starts it again from zero.
  if (n != kSceneShaderCount) {
    fprintf(stderr, "error: %d of the %d meta-effect shaders did not compile\n", kSceneShaderCount - n,
            kSceneShaderCount);
    return 1;
  }
  {
    // Textures with automatic mipmaps: creation and level-0 locks cost no generation until
    // the texture is sampled.
    auto t0 = std::chrono::steady_clock::now();
    IDirect3DTexture9* big = nullptr;
    dev->CreateTexture(1024, 1024, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &big, nullptr);
    double create2d = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    IDirect3DCubeTexture9* cube = nullptr;
    dev->CreateCubeTexture(1024, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr);
    double createCube = Seconds(t0);
    t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < 6; ++f) {
      D3DLOCKED_RECT face;
      cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &face, nullptr, 0);
      // Fills only the first row of the face, as the locking is what is timed. memset keeps the
      // low byte, so faces 4 and 5 (0x100 and 0x140) get the same values as faces 0 and 1.
      std::memset(face.pBits, 0x40 * f, 1024 * 4);
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
    }
    glFinish();
    double faces = Seconds(t0);
    // Managed storage reaches GL when first used: the first draw sampling both pays for it.
    t0 = std::chrono::steady_clock::now();
    dev->SetTexture(0, big);
    dev->SetTexture(1, cube);
    dev->BeginScene();
    dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    dev->EndScene();
    glFinish();
    // Puts the checkered texture back and takes the cube map off stage 1 before both mipmapped
    // textures are released.
    dev->SetTexture(0, tex);
    dev->SetTexture(1, nullptr);
    double firstUse = Seconds(t0);
    printf("automatic mipmaps: 1024x1024 texture created in %.1f ms, cube in %.1f ms, a cube face locked and "
           "unlocked in %.1f ms; the first draw sampling both %.1f ms\n",
           create2d * 1e3, createCube * 1e3, faces / 6 * 1e3, firstUse * 1e3);
    cube->Release();
    big->Release();
  }
  dev->SetVertexShader(nullptr);
  dev->SetPixelShader(nullptr);
  dev->SetVertexDeclaration(nullptr);
  decl->Release();
  vsh->Release();
  psh->Release();
  tex->Release();
  vb->Release();
  dev->Release();
  d3d->Release();
  // By now frame has called Present 182 times: 1 warm-up, 150 in the rounds, 1 first draw with the
  // shaders and 30 timed. The mipmap draw does not present.
  printf("frames handed to the window: %u\n", window.frames);
  // New state combinations drawn first in a fresh process: with no cache, with the cache the
  // first process left under the runtime root, and with the driver's cache switched off.
  char rootTemplate[] = "/tmp/hm-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, so the template must be a writable array. If no
  // directory can be made, this stage is skipped.
  if (const char* root = mkdtemp(rootTemplate)) {
    double coldAvg = 0, coldMax = 0, warmAvg = 0, warmMax = 0, offAvg = 0, offMax = 0;
    // The order carries the meaning: the first child starts with an empty root and the second
    // finds what the first left there. The chain stops at the first failure, and then nothing is
    // printed.
    if (ChildFirstDraws(root, "", &coldAvg, &coldMax) && ChildFirstDraws(root, "", &warmAvg, &warmMax) &&
        ChildFirstDraws(root, "MESA_SHADER_CACHE_DISABLE=true", &offAvg, &offMax))
      printf("first draw of a new state combination: cold %.1f ms (worst %.1f), warm from the runtime root's cache "
             "%.1f ms (worst %.1f), without a cache %.1f ms (worst %.1f)\n",
             coldAvg, coldMax, warmAvg, warmMax, offAvg, offMax);
    // Runs whether or not the children succeeded, so the directory does not outlive the benchmark.
    std::system((std::string("rm -rf '") + root + "'").c_str());
  }
  // The platform holds a plain pointer to window, a local of main, so it is cleared before window
  // goes out of scope.
  Platform::SetD3D9PresentTarget(nullptr);
  return 0;
}
