vs_1_1
dcl_position v0
dcl_normal v3
dcl_texcoord0 v7
m4x4 oPos, v0, c0
m3x3 r1.xyz, v3, c4
dp3 r0.x, r1, -c8
max r0.x, r0.x, c12.x
mad oD0, c9, r0.x, c10
mov oT0.xy, v7
