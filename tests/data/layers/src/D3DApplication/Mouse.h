#pragma once
#include "Scene/Camera.h"
#include "Windows/Win.h"
