// The pond's surface: three scrolling layers of one bump map ripple the refraction (the
// underwater objects, murkier with depth) and the reflection (the mirrored scene, blended with
// the environment cube), mixed by Fresnel, with the sun's glint and the scene's fog on top.
// The vertices arrive in world space (z up). Macros: USE_REFRACTION_TEXTURE (else the diffuse
// texture stands for the water body), USE_SPECULAR_LIGHTSOURCE (the first light's glint),
// USE_SPECULAR_PLANAR_TEXTURE (the planar specular texture).

float4x4 MatrixWorld : MatrixWorld;
float4x4 MatrixWorldView : MatrixWorldView;
float4x4 MatrixWorldViewProjection : MatrixWorldViewProjection;

texture TexDiffuse : TextureDiffuse;
texture TexBump : TextureBump;
texture TexBump1 : TextureBump1;
texture TexBump2 : TextureBump2;
texture TexSpecular : TextureSpecular;
texture TexEnvironment : TextureEnvironment;
texture TexReflection : TextureReflection;
texture TexRefraction : TextureRefraction;
texture TexDepth : TextureDepth;

float4 BumpDispl1 : BumpTexCoordDispl1;
float4 BumpDispl2 : BumpTexCoordDispl2;
float4 BumpDispl3 : BumpTexCoordDispl3;
float BumpTile : BumpTexCoordTile = 5;
float4 BumpCorr : BumpCorrection = {0.5, 0.5, 0.5, 0};
float BumpAttMin : BumpAttenuationMin = 0;
float BumpAttMax : BumpAttenuationMax = 100000;

float RefractIntensity : RefractIntensityPixel = 0.03;
float4 RefractFog : RefractFogColor = {0.12, 0.24, 0.22, 1};
float4 RefractShade : RefractShadeColor = {0.62, 0.82, 0.78, 1};
float RefractAtt : RefractAttenuation = 1;
float ReflectIntensity : ReflectIntensityPixel = 0.03;
float4 ReflectShade : ReflectShadeColor = {1, 1, 1, 1};
float4 ProjScale : ProjectionScale = {0.5, 0.5, 1, 1};
float4 ProjShift : ProjectionShift = {0, 0, 0, 0};
float Fresnel : FresnelPow = 4;

float4 Eye : EyePosition;
float Fog : FogDensity = 0.0035;
float Fog2 : FogDensity2 = 0.00001225;
float4 FogCol : FogColor = {0.66, 0.72, 0.8, 1};

float4 LightPos : LightPosition;
float4 LightCol : LightColor = {1, 1, 1, 1};
float SpecPower : SpecularPower = 80;
float SpecLevel : SpecularLevel = 1.5;
float SpecIntensity : SpecularIntensityPixel = 1;

float Contrast : ReflectionContrast = 1;
float Brightness : ReflectionBrightness = 1;
float PlanarVsCube : PlanarVsCubemapFactor = 0.85;

float RefractExpansion : RefractExpansionVertex = 0;
float RefractDispl : RefractDisplVertex = 0;
float ReflectVertex : ReflectIntensityVertex = 0;
float RefractDepthValue : RefractDepth = 0;

sampler DiffuseSampler = sampler_state { Texture = <TexDiffuse>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
sampler BumpSampler = sampler_state { Texture = <TexBump>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; AddressU = Wrap; AddressV = Wrap; };
sampler Bump1Sampler = sampler_state { Texture = <TexBump1>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; AddressU = Wrap; AddressV = Wrap; };
sampler Bump2Sampler = sampler_state { Texture = <TexBump2>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; AddressU = Wrap; AddressV = Wrap; };
sampler SpecularSampler = sampler_state { Texture = <TexSpecular>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };
sampler EnvironmentSampler = sampler_state { Texture = <TexEnvironment>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
sampler ReflectionSampler = sampler_state { Texture = <TexReflection>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };
sampler RefractionSampler = sampler_state { Texture = <TexRefraction>; MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp; };
sampler DepthSampler = sampler_state { Texture = <TexDepth>; MinFilter = Point; MagFilter = Point; AddressU = Clamp; AddressV = Clamp; };

struct VS_OUT {
  float4 pos : POSITION;
  float2 bump1 : TEXCOORD0;
  float2 bump2 : TEXCOORD1;
  float2 bump3 : TEXCOORD2;
  float4 screen : TEXCOORD3;  // the projected position, for the planar textures
  float3 world : TEXCOORD4;
  float2 uv : TEXCOORD5;
};

VS_OUT WaterVS(float3 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  VS_OUT o;
  float4 world = mul(float4(pos, 1), MatrixWorld);
  o.pos = mul(world, MatrixWorldViewProjection);
  // Three layers of ripples at different scales, each scrolled by its own offset.
  float2 t = uv * BumpTile;
  o.bump1 = t + BumpDispl1.xy;
  o.bump2 = t * 1.7 + float2(0.31, 0.57) + BumpDispl2.xy;
  o.bump3 = t * 0.55 + float2(0.73, 0.19) + BumpDispl3.xy;
  o.screen = o.pos;
  o.world = world.xyz;
  o.uv = uv;
  return o;
}

float4 WaterPS(VS_OUT i) : COLOR {
  float3 b = tex2D(BumpSampler, i.bump1).xyz + tex2D(BumpSampler, i.bump2).xyz + tex2D(BumpSampler, i.bump3).xyz;
  b = b / 3 * 2 - 1;
  float3 toEye = Eye.xyz - i.world;
  float dist = length(toEye);
  float3 v = toEye / max(dist, 0.001);
  // Ripples calm down with distance between the attenuation's minimum and maximum.
  float calm = 1 - saturate((dist - BumpAttMin) / max(BumpAttMax - BumpAttMin, 0.001));
  float3 n = normalize(float3(b.xy * BumpCorr.xy * 2 * calm, 1));

  // The passes drew through P x T(shift) x S(scale): the water's screen position moves by the
  // shift before the scale (ProjShift holds the y shift negated). The mirrored view also flips
  // the reflection upside down.
  float2 screen = (float2(i.screen.x, -i.screen.y) / i.screen.w + ProjShift.xy * float2(1, -1)) * ProjScale.xy + 0.5;
  float2 reflectUV = float2(screen.x, 1 - screen.y) + n.xy * ReflectIntensity;
  float2 refractUV = screen - n.xy * RefractIntensity;

#ifdef USE_REFRACTION_TEXTURE
  float3 refraction = tex2D(RefractionSampler, refractUV).rgb;
  float depth = tex2D(DepthSampler, refractUV).r;
  refraction = lerp(refraction * RefractShade.rgb, RefractFog.rgb, saturate(depth * RefractAtt));
#else
  float3 refraction = tex2D(DiffuseSampler, i.uv).rgb * RefractShade.rgb;
#endif

  float3 r = reflect(-v, n);
  float3 cube = texCUBE(EnvironmentSampler, r.xzy).rgb;
  float3 planar = tex2D(ReflectionSampler, reflectUV).rgb;
  float3 reflection = lerp(cube, planar, saturate(PlanarVsCube));
  reflection = ((reflection - 0.5) * Contrast + 0.5) * Brightness * ReflectShade.rgb;

  float facing = saturate(dot(n, v));
  float fresnel = saturate(0.04 + 0.96 * pow(1 - facing, max(Fresnel, 0.01)));
  float3 colour = lerp(refraction, reflection, fresnel);

#ifdef USE_SPECULAR_LIGHTSOURCE
  float3 l = normalize(LightPos.xyz - i.world);
  colour += pow(saturate(dot(r, l)), SpecPower) * SpecLevel * LightCol.rgb;
#endif
#ifdef USE_SPECULAR_PLANAR_TEXTURE
  colour += tex2D(SpecularSampler, reflectUV).rgb * SpecIntensity;
#endif
  float fog = exp(-dist * Fog);
  colour = lerp(FogCol.rgb, colour, saturate(fog));
  return float4(colour, 1);
}

technique Water {
  pass P0 {
    VertexShader = compile vs_2_0 WaterVS();
    PixelShader = compile ps_2_0 WaterPS();
    CullMode = None;
    AlphaBlendEnable = False;
    FogEnable = False;
  }
}
