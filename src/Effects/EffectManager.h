// The effect manager as the application frame includes it.
#pragma once

#include "Engine/EffectManager.h"
