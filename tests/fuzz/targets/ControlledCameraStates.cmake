hm_fuzz_target(ControlledCameraStates SOURCE ControlledCameraStates.cpp
               LIBS Scene D3DApplication Graphics Utils Storage Platform_D3DX9 Platform_DInput Platform_Windows)
