#include "Graphics/Draw.h"
#include "Utils/Log.h"
