// The critical section is header-only; this unit keeps the library non-empty
// for toolchains that dislike empty archives.
#include "platform/win/zrk_win.h"
