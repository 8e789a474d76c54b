// Scene cameras. Interim: only the process-wide reference aspect the frame sets.
#pragma once

// Cameras wider than this aspect narrow their vertical field of view to keep the picture.
extern float g_fCameraReferenceAspect;
