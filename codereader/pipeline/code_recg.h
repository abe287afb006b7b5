#pragma once
// The code-reading algorithm: a caller-memory library that finds 1-D codes,
// Data Matrix and QR symbols in an 8-bit grey image. Every operation returns
// 0 or a negative status (0x80000031 for an engine refusal).
#include <stdint.h>

#include "codereader/pipeline/recg_types.h"

int32_t CodeRecg_GetModelMemSize(const CodeRecgModelParam* param,
                                 const CodeRecgModelBuffer* buffers, CodeRecgMemTab* tab,
                                 CodeRecgTrace* trace);
int32_t CodeRecg_CreateModel(const CodeRecgModelParam* param, const CodeRecgModelBuffer* buffers,
                             CodeRecgMemTab* tab, CodeRecgModelInstance** model,
                             CodeRecgTrace* trace);
int32_t CodeRecg_GetMemSize(const CodeRecgCreateParam* param, CodeRecgMemTab* tab,
                            CodeRecgTrace* trace);
int32_t CodeRecg_Create(const CodeRecgCreateParam* param, CodeRecgMemTab* tab,
                        CodeRecgInstance** instance, CodeRecgTrace* trace);
// type 1 one pair (size 8), 2 a list (size 2052), 3 defaults, 4 no effect.
int32_t CodeRecg_SetConfig(CodeRecgInstance* instance, int32_t type, const void* buffer,
                           int32_t size, CodeRecgTrace* trace);
int32_t CodeRecg_Process(CodeRecgInstance* instance, uint32_t key, const CodeRecgInput* input,
                         int32_t input_size, CodeRecgOutput* output, int32_t output_count,
                         CodeRecgTrace* trace);
int32_t CodeRecg_Release(CodeRecgInstance* instance, CodeRecgTrace* trace);
int32_t CodeRecg_ReleaseModel(CodeRecgModelInstance* model, CodeRecgTrace* trace);

// Model numbers created for a CodeType mask, in creation order; their count.
int32_t recg_select_models(uint32_t mask, int32_t models[kRecgModelCount]);
// Stores the trace-word pointer into the debug record; -21 for a missing part.
int32_t recg_trace_enter(CodeRecgTrace* trace);
