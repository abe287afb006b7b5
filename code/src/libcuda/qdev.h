// The device layer: the CUDA runtime, cuBLAS and cuDNN calls this system
// makes, under the vendor's names in namespace qdev, and kernel launches that
// run on either back end (ZRK_WITH_CUDA=1: the real runtime; 0: host grid
// loops over a worker pool).
#pragma once

#include "libcuda/qdev_blas.h"
#include "libcuda/qdev_defs.h"
#include "libcuda/qdev_dnn.h"
#include "libcuda/qdev_launch.h"
#include "libcuda/qdev_runtime.h"
#include "libcuda/qdev_workers.h"
