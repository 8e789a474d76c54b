// The application's sound hook-ups: whether sounds and music exist, their volumes, the listener
// that follows the camera, and their end.
#include <cmath>
#include <cstring>

#include "D3DApplication/CScreensaverApp.h"
#include "Scene/Camera.h"
#include "Sound/CMusicPlayer.h"
#include "Utils/CLogFile.h"

namespace {

// Below this the two meter marks coincide and give no scale.
const float kMinMeterDistance = 1e-6f;

}  // namespace

// Carries out up to two requests, each cleared as it is taken, so another call without a new
// request does nothing. Sounds come first because the music part skips InitDirectSound once
// m_bSoundsOn is set. A DirectSound failure does not stop the program: it is logged, the matching
// Disable setting is set in memory, and the result is S_OK on every path.
HRESULT CScreensaverApp::InitSounds() {
  if (m_bSoundsRequested) {
    m_bSoundsRequested = false;
    const bool wanted = GetIntSetting("DisableSound") == 0;
    if (wanted && SUCCEEDED(InitDirectSound(m_hMainWindow))) {
      m_bSoundsOn = true;
      // The scene must be loaded by now; without both marks the distance factor is left alone.
      Object* m1 = m_pMainScene ? m_pMainScene->FindObject("Dummy_meter01") : nullptr;
      Object* m2 = m_pMainScene ? m_pMainScene->FindObject("Dummy_meter02") : nullptr;
      if (m1 && m2) {
        const D3DXVECTOR3 a(m1->m_WorldMatrix._41, m1->m_WorldMatrix._42, m1->m_WorldMatrix._43);
        const D3DXVECTOR3 b(m2->m_WorldMatrix._41, m2->m_WorldMatrix._42, m2->m_WorldMatrix._43);
        const D3DXVECTOR3 d = b - a;
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Written as a negation so that a NaN distance also ends up here. An infinite one would
        // give a factor of 0.
        if (!(distance > kMinMeterDistance) || !std::isfinite(distance)) {
          // Marks in one place would give an infinite factor: DirectSound's default stays.
          g_Log.Printf("Warning: Dummy_meter01 and Dummy_meter02 coincide, the distance factor stays %f\n",
                       g_ListenerParams.flDistanceFactor);
        } else {
          // The two marks stand one metre apart, and DirectSound wants metres per unit: a distance
          // of 40 units gives 0.025.
          const float factor = 1.0f / distance;
          if (g_pDSListener) {
            const HRESULT hr = g_pDSListener->SetDistanceFactor(factor, DS3D_IMMEDIATE);
            if (SUCCEEDED(hr)) {
              // UpdateSoundListener sends this whole structure, so a factor not stored here would
              // be overwritten at the next update.
              g_ListenerParams.flDistanceFactor = factor;
              g_Log.Printf(" SetDistanceFactor: %f\n", factor);
            } else {
              g_Log.Printf("  SetDistanceFactor error: SetDistanceFactor returned %s\n", SoundErrorString(hr));
              g_Log.Printf("Error in %s, line %u\n", __FILE__, __LINE__);
            }
          } else {
            g_Log.Printf("Error in %s, line %u\n", __FILE__, __LINE__);
          }
        }
      }
    } else if (wanted) {
      g_Log.Printf("Warning: DirectSound init failed!\n");
      m_Settings.GetEntry("DisableSound") = Node::Entry(1);
    }
  }
  if (m_bMusicRequested) {
    m_bMusicRequested = false;
    // Created even when music is disabled, so a non-null player does not mean that music is on;
    // m_bMusicOn says that.
    m_pMusicPlayer = new CMusicPlayer();
    if (GetIntSetting("DisableMusic") != 0) return S_OK;
    if (!m_bSoundsOn && FAILED(InitDirectSound(m_hMainWindow))) {
      g_Log.Printf("Warning: DirectSound init failed!\n");
      m_Settings.GetEntry("DisableMusic") = Node::Entry(1);
      return S_OK;
    }
    m_bMusicOn = true;
  }
  return S_OK;
}

// Returns an object in every case, even with sounds off or after a failed Create, so callers get
// no null. m_Sounds owns it and DeleteSounds frees it.
SoundObject* CScreensaverApp::LoadSound(const char* name, bool is3D, bool frequencyControl) {
  auto* sound = new SoundObject();
  if (m_bSoundsOn) {
    if (name && *name) g_Log.Printf("Loading sound %s\n", name);
    const size_t n = name ? std::strlen(name) : 0;
    // The length test keeps the pointer from going before the start of a short name. Only
    // all-lower or all-upper case matches: "a.Wav" is not taken as a wave.
    const bool wave = n >= 4 && (std::strcmp(name + n - 4, ".wav") == 0 || std::strcmp(name + n - 4, ".WAV") == 0);
    if (FAILED(sound->Create(0, name, wave ? 0 : 1, is3D, frequencyControl)))
      g_Log.Printf("Error in %s, line %u\n", __FILE__, __LINE__);
    else if (FAILED(sound->SetVolume(GetIntSetting("SoundsVolumePercentage"))))
      g_Log.Printf("Error in %s, line %u\n", __FILE__, __LINE__);
  }
  if (m_Sounds.empty() && sound->m_pDSBuffer) {
    // The first sound of the run plays once silently, so the first audible one starts at once.
    LONG volume = 0;
    int percent = 0;
    const HRESULT hr = sound->m_pDSBuffer->GetVolume(&volume);
    if (FAILED(hr))
      g_Log.Printf("  SoundObject::GetVolume error: GetVolume for %s returned %s\n", sound->m_strName.c_str(),
                   SoundErrorString(hr));
    else
      percent = DirectSoundVolumeToPercent(volume);
    sound->SetVolume(0);
    sound->PlayBuffer(false);
    sound->Stop();
    sound->SetVolume(percent);
  }
  // Added after the test for an empty list above, which could otherwise never hold.
  m_Sounds.push_back(sound);
  return sound;
}

void CScreensaverApp::SetSoundsVolume(int percent, bool only3D) {
  const int setting = GetIntSetting("SoundsVolumePercentage");
  for (SoundObject* s : m_Sounds) {
    if (!s || (only3D && !s->m_pDS3DBuffer)) continue;
    // The argument is a share of the stored volume, and fractions are cut off: 50 with a setting
    // of 75 gives 37.
    s->SetVolume(static_cast<int>(static_cast<float>(percent) * 0.01f * static_cast<float>(setting)));
  }
}

// Pointers handed out by LoadSound are invalid after this. A second call finds an empty list and a
// null player and does nothing.
void CScreensaverApp::DeleteSounds() {
  for (SoundObject*& s : m_Sounds) {
    if (s) s->Stop();
    delete s;
    s = nullptr;
  }
  m_Sounds.clear();
  if (m_pMusicPlayer) {
    // The player's end stops it, releases every track and lets the BASS library go.
    m_pMusicPlayer->Stop();
    delete m_pMusicPlayer;
    m_pMusicPlayer = nullptr;
  }
}

void CScreensaverApp::UpdateSoundListener() {
  // Runs before the camera test, so the sounds are updated even when no camera is active; the
  // listener then keeps its last place.
  SoundObject::UpdateAll();
  Camera* camera = m_pMainScene ? m_pMainScene->m_pActiveCamera : nullptr;
  if (!camera) return;
  const D3DXVECTOR3* p = camera->GetPosition();
  // Must come before m_View is read, or the direction could be that of an earlier camera position.
  camera->UpdateViewMatrix();
  // The third column of a view matrix is the viewing direction in world space.
  const D3DXVECTOR3 f(camera->m_View._13, camera->m_View._23, camera->m_View._33);
  const D3DXVECTOR3 t = camera->m_Up;
  // The engine is z-up, DirectSound y-up: the second and third components change places.
  g_ListenerParams.dwSize = sizeof(DS3DLISTENER);
  g_ListenerParams.vPosition = {p->x, p->z, p->y};
  // With zero velocity and a Doppler factor of 0, camera movement does not shift the pitch.
  g_ListenerParams.vVelocity = {0, 0, 0};
  g_ListenerParams.vOrientFront = {f.x, f.z, f.y};
  g_ListenerParams.vOrientTop = {t.x, t.z, t.y};
  g_ListenerParams.flDopplerFactor = 0.0f;
  // DirectSound accepts no factor of zero or less, and one would make the whole call below fail.
  if (g_ListenerParams.flDistanceFactor <= 0.0f) g_ListenerParams.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  // Kept in the engine's own axes, without the exchange made above.
  g_vListenerPosition = {p->x, p->y, p->z};
  if (g_pDSListener) g_pDSListener->SetAllParameters(&g_ListenerParams, DS3D_IMMEDIATE);
}
