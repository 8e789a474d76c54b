#include "Scene/Scene.pb.h"
