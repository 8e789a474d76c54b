#include "Scene/Camera.h"

float g_fCameraReferenceAspect = 16.0f / 9.0f;
