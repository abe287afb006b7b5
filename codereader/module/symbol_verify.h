/*
 * Declares a C interface in which GetMemSize and Create take the same settings and memory table,
 * and Config and Process work on the handle from Create.
 */
#pragma once
// The symbol-grading library's four entry points as the module calls them.
#include <stdint.h>

#include "support/zrk_memtab.h"

extern "C" {

struct ZRKSYMBOLVERIFY_CREATE {
  int32_t width;
  int32_t height;
  // The values are bits and can be added: 5 asks for procedures 1 and 3.
  uint32_t function_mask;  // 1 procedure 1, 2 procedure 2, 4 procedure 3
  uint32_t count;
  uint8_t reserved[8];
};

int32_t ZRKSYMBOLVERIFY_GetMemSize(const ZRKSYMBOLVERIFY_CREATE* create,
                                   ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT]);
int32_t ZRKSYMBOLVERIFY_Create(const ZRKSYMBOLVERIFY_CREATE* create,
                               ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], void** handle);
int32_t ZRKSYMBOLVERIFY_Config(void* handle, int32_t key, const void* data, int32_t size);
int32_t ZRKSYMBOLVERIFY_Process(void* handle, int32_t key, const void* input, int32_t input_size,
                                void* output, int32_t output_size);
}
