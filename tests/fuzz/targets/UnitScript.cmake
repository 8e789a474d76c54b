hm_fuzz_target(UnitScript SOURCE UnitScript.cpp
               LIBS Scripting Scene Effects Graphics Utils Storage Platform_D3DX9 Platform_Windows DICT UnitScript.dict
               ARGS -max_len=8192)
target_compile_definitions(fuzzobj_UnitScript PRIVATE HM_UNIT_UTIL="${CMAKE_SOURCE_DIR}/scene/resources/scripts/UnitUtil.lua")
