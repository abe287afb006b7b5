/*
 * Maps the "precision" word to a length mode and an alpha flag through a small prefix table, with
 * defaults set before the text is read.
 */
#include "libcnn/layers/layer_precision.h"

#include <strings.h>

#include <cstring>

#include "libcnn/layers/layer_fail.h"
#include "libcnn/net/cnn_base.h"

int32_t cnn_layer_read_precision(const char* text, int32_t* mode, bool* alpha_is_params) {
  *mode = 0;
  *alpha_is_params = false;
  char word[256];
  const int32_t r = CNN_BASE_read_word(text, "precision", word, (int32_t)sizeof(word));
  if (r == 0) return CNN_STATUS_OK;
  if (r != CNN_STATUS_OK) return CNN_LAYER_FAIL(CNN_STATUS_MODEL_ERR);
  struct Name {
    const char* name;
    int32_t mode;
    bool alpha_is_params;
  } const names[] = {{"DYNAMIC_FIXED_POINT_WITHALPHA", 1, false},
                     {"DYNAMIC_FIXED_POINT", 0, false},
                     {"WEIGHTS_PER_FILTER_ALPHA", 1, true},
                     {"WEIGHTS_PER_LAYER_FL", 0, false}};
  // The first match wins, so order matters: with DYNAMIC_FIXED_POINT ahead of its _WITHALPHA form,
  // the longer word would match the shorter name and give mode 0 instead of 1.
  for (const Name& n : names) {
    if (strncasecmp(word, n.name, std::strlen(n.name)) != 0) continue;
    *mode = n.mode;
    *alpha_is_params = n.alpha_is_params;
    return CNN_STATUS_OK;
  }
  return CNN_LAYER_STEP_FAIL("not support quanti_mode", CNN_STATUS_MODEL_ERR);
}
