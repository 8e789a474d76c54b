#include "Sound/SoundObject.h"

namespace {
bool s_bMutedAll = false;
}

SoundObject::CLoadingProgressHandler* g_pSoundLoadingHandler = nullptr;
IUnknown* g_pDS = nullptr;
IUnknown* g_pDSBPrimary = nullptr;
IUnknown* g_pDSListener = nullptr;

HRESULT SoundObject::SetVolume(int percent) {
  m_nVolume = percent;
  return S_OK;
}
void SoundObject::ToggleMuteAll() { s_bMutedAll = !s_bMutedAll; }
bool SoundObject::IsMutedAll() { return s_bMutedAll; }
void SoundObject::UpdateAll() {}

// No sound device exists yet: the caller then runs without sounds.
HRESULT InitDirectSound(HWND) { return E_FAIL; }
