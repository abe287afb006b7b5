#pragma once
// Fails the n-th heap request of the code linked into the test program
// (the module, its frames and the engine), counted from AllocHook_Arm.
#include <stdint.h>

void AllocHook_Arm(int32_t nth);
// Requests since the last arming; whether the armed failure was given.
int32_t AllocHook_Count();
bool AllocHook_Fired();
void AllocHook_Disarm();
