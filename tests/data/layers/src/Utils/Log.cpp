#include "Utils/Log.h"
#include "Graphics/Draw.h"
// #include "Scene/Camera.h"
