#pragma once
#include "Utils/Log.h"
#include <Scene/Camera.h>
