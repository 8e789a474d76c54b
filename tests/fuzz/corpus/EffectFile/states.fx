float4 Colour : DIFFUSE = {0.5, 0.5, 1, 1};
float Time < string UIName = "Time"; float UIMin = 0; float UIMax = 10; > = 0;
texture Base;
sampler BaseSampler = sampler_state { Texture = <Base>; AddressU = Wrap; MinFilter = Linear; };
float4 VS(float4 p : POSITION) : POSITION { return p + Time; }
float4 PS(uniform float k, float2 uv : TEXCOORD0) : COLOR { return tex2D(BaseSampler, uv) * Colour * k; }
technique Main {
  pass Opaque { VertexShader = compile vs_1_1 VS(); PixelShader = compile ps_2_0 PS(1.0); ZWriteEnable = true; }
  pass Blend { PixelShader = compile ps_2_0 PS(0.5); AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; }
}
