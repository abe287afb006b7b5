// Translation between the ZNANN_ records and the net's requests. Every
// reader checks the whole record before it writes its result.
#pragma once

#include <cstdint>

#include "libcnn/interface/znann_lib_interface.h"
#include "libcnn/net/cnn_net.h"

int32_t znann_model_src(const ZNANN_MODEL_PARAM* param, cnn_net_model_src* src);
// workers: the worker item's value, 0 without one.
int32_t znann_create_req(const ZNANN_CREATE_PARAM* param, cnn_net_create_req* req,
                         int32_t* workers);
int32_t znann_proc_inputs(const ZNANN_PROC_IN* in, cnn_lib_input_desc inputs[ZNANN_MAX_BLOBS],
                          int32_t* input_num);
void znann_proc_outputs(const cnn_net_output* outputs, int32_t output_num, ZNANN_PROC_OUT* out);

// The net's three entries into the caller's eight, and the granted eight
// back into the net's three.
void znann_report_tab(const mem_tab net_tab[CNN_MEM_TAB_NUM], mem_tab tab[ZNANN_MEM_TAB_NUM]);
int32_t znann_granted_tab(const mem_tab tab[ZNANN_MEM_TAB_NUM],
                          mem_tab net_tab[CNN_MEM_TAB_NUM]);
