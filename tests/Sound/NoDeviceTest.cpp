// Without a sound device (as in CI): the set-up fails with its log lines, sounds and music are
// switched off for the run and every sound stays silent without a buffer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "D3DApplication/CScreensaverApp.h"
#include "Sound/CMusicPlayer.h"
#include "Sound/SoundObject.h"
#include "common/TestSupport.h"
#include "Utils/CLogFile.h"

namespace {

class SilentApp : public CScreensaverApp {
 public:
  SilentApp() : CScreensaverApp("\"/opt/app/renderer.exe\"") {}
  HRESULT LoadScene() override { return S_OK; }
  HRESULT ReleaseSceneResources() override { return S_OK; }
  HRESULT RenderScene() override { return S_OK; }
};

bool Logged(const char* text) { return g_Log.GetText().find(text) != std::string::npos; }

HM_CHILD(no_sound_device) {
  (void)args;
  // OpenAL reads its back-end list once, at its first use: none of these exists.
  setenv("ALSOFT_DRIVERS", "nosuchdriver", 1);
  SilentApp app;
  app.ReadSettings();
  app.InitSounds();
  if (app.m_bSoundsOn || app.m_bMusicOn || !app.m_pMusicPlayer) return 10;
  if (!Logged("  InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n")) return 11;
  if (!Logged("Warning: DirectSound init failed!\n")) return 12;
  if (app.GetIntSetting("DisableSound") != 1 || app.GetIntSetting("DisableMusic") != 1) return 13;
  SoundObject* s = app.LoadSound("Birds_loop.ogg", false, false);
  if (!s || s->m_pDSBuffer || app.m_Sounds.size() != 1) return 14;
  if (s->PlayBuffer(true) != E_FAIL || s->SetVolume(50) != E_FAIL) return 15;
  SoundObject direct;
  if (direct.Create(0, "Tone.ogg", 1, false, false) != E_FAIL || !Logged("  SoundObject error: No DirectSound interface\n"))
    return 16;
  if (app.m_pMusicPlayer->AddTrack("Tone.ogg", 0, 1, 0, 100)) return 17;
  app.DeleteSounds();
  return 0;
}

TEST(NoDeviceTest, TheRendererRunsSilent) { EXPECT_EQ(hmtest::RunChild("no_sound_device"), 0); }

}  // namespace
