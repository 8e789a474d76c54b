#pragma once
#include <vector>
#include <GL/gl.h>
