#include "Scene/Camera.h"
#include "../D3DApplication/Mouse.h"
