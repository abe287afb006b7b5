#pragma once
// Leaf routines of the pre-processing operations: plain functions over raw
// planes and caller scratch. They check nothing, allocate nothing and keep no
// state; the operation wrappers validate every argument first. Each family
// has a header of its own, gathered here.
#include "imaging/leaf/zrkprepro_leaf_mask.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
