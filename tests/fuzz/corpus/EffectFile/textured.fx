float4x4 WVP : WORLDVIEWPROJECTION;
float4 Tint : TINT < string UIName = "Tint colour"; float UIMin = 0; > = {1, 1, 1, 1};
float Brightness : BRIGHTNESS = 1.0;
texture DiffuseTex : TEXTUREDIFFUSE;
sampler DiffuseSampler = sampler_state {
  Texture = <DiffuseTex>;
  MinFilter = Point;
  MagFilter = Point;
  MipFilter = None;
  AddressU = Clamp;
  AddressV = Clamp;
};
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VSOut VS(float4 p : POSITION, float2 uv : TEXCOORD0) {
  VSOut o;
  o.pos = mul(p, WVP);
  o.uv = uv;
  return o;
}
float4 PSTex(VSOut i) : COLOR {
#ifdef USE_TINT
  return tex2D(DiffuseSampler, i.uv) * Tint * Brightness;
#else
  return tex2D(DiffuseSampler, i.uv);
#endif
}
float4 PSFlat(VSOut i) : COLOR { return Tint; }
technique Textured < string Purpose = "picture"; > {
  pass P0 {
    VertexShader = compile vs_2_0 VS();
    PixelShader = compile ps_2_0 PSTex();
    ZEnable = false;
    CullMode = None;
    AlphaBlendEnable = FALSE;
  }
}
technique Flat {
  pass P0 {
    VertexShader = compile vs_2_0 VS();
    PixelShader = compile ps_2_0 PSFlat();
    CullMode = None;
    FogEnable = false;
  }
}
