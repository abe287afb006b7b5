#include <gtest/gtest.h>

#include <climits>

#include "libcnn/net/cnn_base.h"

namespace {

cnn_blob blob(int nd, std::initializer_list<int> dims, int type, int vec_align = 1,
              cnn_blob_pad pad = {0, 0, 0}) {
  cnn_blob b{};
  b.ndims = (int16_t)nd;
  int i = 0;
  for (int d : dims) b.shape[i++] = d;
  b.type = type;
  b.vec_align = vec_align;
  b.pad = pad;
  return b;
}

TEST(BaseSizes, Table) {
  struct Case {
    cnn_blob b;
    int32_t count;
    uint64_t by_type, data, padded;
  } const cases[] = {
      {blob(4, {2, 3, 4, 5}, CNN_DT_FLT32), 120, 480, 480, 120},
      {blob(4, {2, 3, 4, 5}, CNN_DT_FLT16), 120, 240, 240, 120},
      {blob(4, {1, 2, 3, 4}, CNN_DT_FLT32, 1, {1, 2, 0}), 24, 96, 2 * 5 * 8 * 4, 80},
      {blob(5, {1, 2, 3, 4, 5}, CNN_DT_FLT32, 1, {1, 1, 1}), 120, 480, 2 * 5 * 6 * 7 * 4, 420},
      // int8: channels rounded to the blob's own packing
      {blob(4, {2, 5, 3, 3}, CNN_DT_INT8, 1), 90, 90, 2 * 8 * 9, 2 * 8 * 9},
      {blob(4, {2, 5, 3, 3}, CNN_DT_INT8, 2), 90, 90, 2 * 32 * 9, 2 * 32 * 9},
      {blob(5, {1, 5, 2, 3, 3}, CNN_DT_INT8, 1), 90, 90, 8 * 18, 8 * 18},
      {blob(4, {2, 3, 4, 5}, 3), 120, 0, 0, 0},  // no such type
      {blob(0, {7}, CNN_DT_FLT32), 1, 4, 4, 1},  // no dimensions: one element
      {blob(4, {2, 0, 4, 5}, CNN_DT_FLT32), 0, 0, 0, 0},
      {blob(4, {2, -1, 4, 5}, CNN_DT_FLT32), -1, UINT64_MAX, UINT64_MAX, UINT64_MAX},
      {blob(4, {65536, 65536, 1, 1}, CNN_DT_FLT32), -1, 1ull << 34, 1ull << 34, 1ull << 32},
      {blob(4, {1, 1, 1, 1}, CNN_DT_FLT32, 1, {-2, 0, 0}), 1, 4, UINT64_MAX, UINT64_MAX},
      {blob(9, {1, 1, 1, 1, 1}, CNN_DT_FLT32), -1, UINT64_MAX, UINT64_MAX, UINT64_MAX},
  };
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(cnn_blob_count(&c.b), c.count) << "case " << i;
    EXPECT_EQ(cnn_blob_size_by_type(&c.b), c.by_type) << "case " << i;
    EXPECT_EQ(cnn_blob_data_size(&c.b), c.data) << "case " << i;
    EXPECT_EQ(cnn_blob_padded_count(&c.b), c.padded) << "case " << i;
    ++i;
  }
}

TEST(BaseSizes, Int8SizeByPacking) {
  const cnn_blob b = blob(4, {3, 33, 2, 2}, CNN_DT_INT8, 1);
  EXPECT_EQ(cnn_blob_int8_size(&b, 1), 3u * 36 * 4);
  EXPECT_EQ(cnn_blob_int8_size(&b, 2), 3u * 64 * 4);
  EXPECT_EQ(cnn_blob_int8_size(&b, 0), 3u * 36 * 4);
}

TEST(BaseSizes, CountRange) {
  const cnn_blob b = blob(4, {2, 3, 4, 5}, CNN_DT_FLT32);
  struct Case {
    int first, last, want;
  } const cases[] = {
      {0, 4, 120}, {1, 3, 12}, {2, 2, 1},  {-2, 4, 20}, {1, -1, 12},
      {0, 9, 120}, {3, 1, 0},  {-9, 2, 0}, {4, 4, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cnn_blob_count_range(&b, c.first, c.last), c.want) << c.first << "," << c.last;
}

TEST(BaseSizes, PtrAt) {
  float data[2 * 3 * 4 * 5];
  cnn_blob b = blob(4, {2, 3, 4, 5}, CNN_DT_FLT32);
  b.host_data = data;
  EXPECT_EQ(cnn_blob_ptr_at(&b, 1, 2, 3, 4), (void*)&data[119]);
  EXPECT_EQ(cnn_blob_ptr_at(&b, 0, 1, 0, 0), (void*)&data[20]);
  EXPECT_EQ(cnn_blob_ptr_at(&b, 2, 0, 0, 0), nullptr);  // outside the blob
  EXPECT_EQ(cnn_blob_ptr_at(&b, 0, 0, 0, 5), nullptr);
  cnn_blob b5 = blob(5, {2, 3, 2, 4, 5}, CNN_DT_FLT32);
  b5.host_data = data;
  EXPECT_EQ(cnn_blob_ptr_at(&b5, 0, 1, 0, 0), (void*)&data[40]);
  EXPECT_EQ(cnn_blob_ptr_at(&b5, 0, 1, 1, 0), nullptr);
  b.host_data = nullptr;
  EXPECT_EQ(cnn_blob_ptr_at(&b, 0, 0, 0, 0), nullptr);
}

TEST(BasePredicates, Table) {
  EXPECT_EQ(CNN_BASE_get_vec_align(2), 2);
  EXPECT_EQ(CNN_BASE_get_vec_align(0), 1);
  EXPECT_EQ(CNN_BASE_get_vec_align(7), 1);
  EXPECT_EQ(CNN_BASE_is_half(2), 2);
  EXPECT_EQ(CNN_BASE_is_half(1), 1);
  const bool vec[] = {true, false, true, false, true, false};
  for (int f = 0; f < 6; ++f) EXPECT_EQ(cnn_is_vec_format(f), vec[f]) << f;
  EXPECT_EQ(cnn_is_int8_or_half(0), 1);
  EXPECT_EQ(cnn_is_int8_or_half(1), 0);
  EXPECT_EQ(cnn_is_int8_or_half(2), 1);
  EXPECT_EQ(cnn_return_ok(), 1);
}

}  // namespace
