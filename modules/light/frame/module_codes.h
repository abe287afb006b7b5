#pragma once
// The module base's, parameters' and model-file helpers' status codes: one
// list with the frame's (module_status.def).
#include "modules/light/frame/module_status.h"
