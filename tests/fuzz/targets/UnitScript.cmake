hm_fuzz_target(UnitScript SOURCE UnitScript.cpp
               LIBS Scripting Scene Effects Graphics Utils Storage Platform_D3DX9 Platform_Windows DICT UnitScript.dict
               ARGS -max_len=8192)
foreach(target fuzzreplay_UnitScript fuzz_UnitScript)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE HM_UNIT_UTIL="${CMAKE_SOURCE_DIR}/scene/resources/scripts/UnitUtil.lua")
  endif()
endforeach()
