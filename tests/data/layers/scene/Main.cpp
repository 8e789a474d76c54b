#include "D3DApplication/Mouse.h"
#include "Scene/Camera.h"
