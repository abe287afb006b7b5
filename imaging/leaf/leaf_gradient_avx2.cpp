// 8-float road of the float scaling.
#define ZRK_GRAD_SCALE_FN zrk_grad_scale_avx2
#include "imaging/leaf/leaf_gradient_body.h"
