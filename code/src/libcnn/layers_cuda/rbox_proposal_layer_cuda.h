// GPU forward of the rotated-box proposal layer.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/rbox_proposal_record.h"
#include "libcnn/net/cnn_types.h"

extern "C" {

// record: prepared for this forward (map size, stride, box count). Input 1
// is N x S*O*(d + 6) x H x W, fp32 or int8; the head (or its unzipped copy)
// is activated in place. Writes up to out_capacity records of 8 floats to
// output 0's gpu_data in no defined order, or the empty record when none
// passes, and sets its shape to (count, 8, 1, 1). Returns 1; 0x80000002
// null, 0x80000031 shapes or records that do not agree, 0x86004E21 fp16,
// 0x86000000 + e a device failure.
int32_t activate_fmaps_launch(void* record, cnn_layer* layer);

}  // extern "C"
