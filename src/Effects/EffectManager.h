// The effect manager as the application frame uses it. Interim until the effects subsystem is
// built: an empty manager whose singleton can be deleted and made again.
#pragma once

class EffectManager {
 public:
  static EffectManager* GetInstance();
  // Deletes the instance and clears the pointer; a later GetInstance makes a new one.
  static void DeleteInstance();
  static bool HasInstance();

 private:
  static EffectManager* s_pInstance;
};

extern float g_fMultipassDepthBias;
