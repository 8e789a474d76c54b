#include "Scene/Scene.h"

float g_fDebugVectorsLength = 0.01f;
