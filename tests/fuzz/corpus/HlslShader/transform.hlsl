vs_2_0 main
float4x4 WorldViewProj : register(c0);
float4 Tint;
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; };
VSOut main(float4 p : POSITION, float2 uv : TEXCOORD0) {
  VSOut o;
  o.pos = mul(p, WorldViewProj);
  o.uv = uv;
  o.col = Tint;
  return o;
}
