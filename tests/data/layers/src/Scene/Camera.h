#pragma once
#include "../Graphics/Draw.h"
