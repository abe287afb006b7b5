/*
 * Declares the calls that take the code reader from model buffers to results: size, allocate and
 * create the model, do the same for an instance, then configure and process. Release runs the
 * other way, instance before the model it was created with, and memory tables are freed last.
 */
#pragma once
// Adapters between the module and the code-reading algorithm; each passes
// the module's trace record last.
#include <stdint.h>

#include "codereader/pipeline/recg_types.h"

namespace code_recg_modu {

int32_t KORTCnnCodeRecgAlg_GetModelMemSize(const CodeRecgModelBuffer* buffers,
                                           CodeRecgMemTab* tab, CodeRecgTrace* trace);
// *model is set only when the return value is 0.
int32_t KORTCnnCodeRecgAlg_CreateModel(const CodeRecgModelBuffer* buffers, CodeRecgMemTab* tab,
                                       CodeRecgModelInstance** model, CodeRecgTrace* trace);
int32_t KORTCnnCodeRecgAlg_GetMemSize(int32_t width, int32_t height,
                                      CodeRecgModelInstance* model, CodeRecgMemTab* tab,
                                      CodeRecgTrace* trace);
int32_t KORTCnnCodeRecgAlg_Create(int32_t width, int32_t height, CodeRecgModelInstance* model,
                                  CodeRecgMemTab* tab, CodeRecgInstance** instance,
                                  CodeRecgTrace* trace);
// The list is handed over whole, with each pair carrying its own id.
int32_t KORTCnnCodeRecgAlg_SetAllConfig(CodeRecgInstance* instance, const CodeRecgConfigList* list,
                                        CodeRecgTrace* trace);
// Returns an error status when instance, input or output is null; trace is not checked.
int32_t KORTCnnCodeRecgAlg_Process(CodeRecgInstance* instance, const CodeRecgInput* input,
                                   CodeRecgOutput* output, CodeRecgTrace* trace);
int32_t KORTCnnCodeRecgAlg_Release(CodeRecgInstance* instance, CodeRecgTrace* trace);
int32_t KORTCnnCodeRecgAlg_ReleaseModel(CodeRecgModelInstance* model, CodeRecgTrace* trace);
// Blocks by location: 0 host, 1 device (the CPU build takes host blocks for both).
int32_t KORTCnnCodeRecgAlg_AllocMemTab(CodeRecgMemTab* tab, int32_t count);
// Entries without a block are skipped, so a partly filled table is accepted.
void KORTCnnCodeRecgAlg_FreeMemTab(CodeRecgMemTab* tab, int32_t count);

}  // namespace code_recg_modu
