// What other threads tell the run about its end, beside CScreensaverApp::RequestEnd.
#pragma once

// Whether the host's window went with the run's own (told on a platform thread): the loading's
// next step ends the run, as there is nothing left to draw in.
bool HostWindowGone();
