ps_3_0 PS
#pragma pack_matrix(row_major)
float3x3 Basis;
samplerCUBE Sky;
bool UseSky;
int Steps;
float4 PS(float3 n : TEXCOORD1, float2 pos : VPOS) : COLOR0 {
  float3 d = normalize(mul(n, Basis));
  float4 c = UseSky ? texCUBE(Sky, d) : float4(d * 0.5 + 0.5, 1);
  c.rgb *= saturate(ddx(pos.x) + ddy(pos.y)) + Steps;
  return c;
}
