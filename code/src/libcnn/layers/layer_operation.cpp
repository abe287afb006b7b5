/*
 * Turns the "operation" text into an enum value, trying it as a number first and as a word when
 * the number read fails.
 */
#include "libcnn/layers/layer_operation.h"

#include <cstring>

#include "libcnn/net/cnn_base.h"

namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

}  // namespace

int32_t cnn_layer_read_operation(const char* text, int32_t* op) {
  *op = CNN_OP_SUM;
  if (text == nullptr) return CNN_STATUS_OK;
  const int32_t r = CNN_BASE_read_int(text, "operation", op);
  if (r == 0) return CNN_STATUS_OK;
  // A number was read; 0 to 2 pass, so 3 or -1 is a model error.
  if (r == CNN_STATUS_OK)
    return *op < CNN_OP_PROD || *op > CNN_OP_MAX ? CNN_STATUS_MODEL_ERR : CNN_STATUS_OK;
  *op = CNN_OP_SUM;
  // Steps over the key and its one separator character.
  const char* p = CNN_BASE_find_param(text, "operation") + std::strlen("operation") + 1;
  while (is_blank(*p)) ++p;
  if (*p == '\0') return CNN_STATUS_MODEL_ERR;
  // Up to three characters of the word, case-sensitive.
  char w[4] = {0, 0, 0, 0};
  // "PRODUCT" is cut to "PRO"; the zeroed fourth byte ends the string.
  for (int i = 0; i < 3 && p[i] != '\0' && !is_blank(p[i]); ++i) w[i] = p[i];
  if (std::strcmp(w, "PRO") == 0) *op = CNN_OP_PROD;
  if (std::strcmp(w, "MAX") == 0) *op = CNN_OP_MAX;
  return CNN_STATUS_OK;
}
