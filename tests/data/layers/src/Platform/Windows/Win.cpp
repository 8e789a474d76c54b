#include "Windows/Win.h"
#include "Utils/Log.h"
