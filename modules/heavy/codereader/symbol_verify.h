#pragma once
// The symbol-grading library's entry points as the module calls them: the
// library's own header (the module moves above the grading floor with the
// plug-ins).
#include "grading/zrksymbolverify.h"
