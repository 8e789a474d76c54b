vs_3_0
dcl_position v0
dcl_texcoord0 v1
dcl_position o0
dcl_texcoord0 o1.xy
defi i0, 4, 0, 1, 0
mov r0, v0
loop aL, i0
add r0.x, r0.x, c0[aL].x
endloop
dp4 o0.x, r0, c4
dp4 o0.y, r0, c5
dp4 o0.z, r0, c6
dp4 o0.w, r0, c7
mov o1.xy, v1
