ps_2_0 main
sampler2D Diffuse : register(s0);
float4 Colour[2] : register(c2);
static const float kScale = 0.5;
float4 main(float2 uv : TEXCOORD0, float4 c : COLOR0) : COLOR {
  float4 t = tex2D(Diffuse, uv) * c;
  for (int i = 0; i < 2; ++i) t += Colour[i] * kScale;
  clip(t.a - 0.1);
  return lerp(t, float4(dot(t.rgb, float3(0.3, 0.59, 0.11)).xxx, t.a), 0.25);
}
