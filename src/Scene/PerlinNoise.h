// Improved gradient noise in three dimensions, period 256 on every axis.
#pragma once

// About within [-1, 1]; 0 at every integer lattice point.
float PerlinNoise(float x, float y, float z);
