/*
 * Checks how a layer's stored parameter bytes become blobs. The data holds a count, then for each
 * blob its dimensions and its float values, and stored() builds such bytes. The initialiser walks
 * them with the length given, sets shape and type, and hands the values to that blob's load
 * function if there is one. Data that does not match the expected count or length ends in
 * 0x80000031.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libcnn/net/cnn_base.h"

namespace {

// {count; per blob dims, values} as a layer's stored parameter data.
std::vector<unsigned char> stored(const std::vector<std::vector<int32_t>>& dims,
                                  float first = 0.f) {
  std::vector<int32_t> words{(int32_t)dims.size()};
  // The values count on across blobs: starting at 10, a blob of six takes 10 to 15 and the next
  // one begins at 16.
  float v = first;
  for (const auto& d : dims) {
    words.insert(words.end(), d.begin(), d.end());
    // A zero or negative product writes no values, which lets the refusal test build headers with
    // such dimensions.
    int64_t n = 1;
    for (int32_t x : d) n *= x;
    for (int64_t i = 0; i < n; ++i, v += 1.f) {
      int32_t bits;
      // Copies the float's bits, because a plain conversion to int would change the stored value.
      std::memcpy(&bits, &v, 4);
      words.push_back(bits);
    }
  }
  std::vector<unsigned char> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

TEST(BaseInitBlobs, ShapesAndLoadFunctions) {
  const auto data = stored({{2, 1, 1, 3}, {1, 1, 1, 2}}, 10.f);
  cnn_blob blobs[2] = {};
  // Nonzero padding beforehand shows that initialising resets it.
  blobs[0].pad = {3, 3, 3};
  // Two floats more than the blob's 2 * 3 = 6, so a load that runs on would show in host[6].
  std::vector<float> host(8);
  blobs[0].host_data = host.data();
  // A null entry skips the load for that blob; its shape and type are still set.
  const cnn_blob_init_fn funcs[2] = {cnn_blob_load_data, nullptr};
  ASSERT_EQ(CNN_BASE_init_blobs(data.data(), data.size(), blobs, 2, CNN_DT_FLT32, funcs), 1);
  EXPECT_EQ(blobs[0].ndims, 4);
  EXPECT_EQ(blobs[0].shape[0], 2);
  EXPECT_EQ(blobs[0].shape[3], 3);
  EXPECT_EQ(blobs[0].shape[4], 1);
  EXPECT_EQ(blobs[0].pad.pad_h, 0);
  EXPECT_EQ(blobs[1].shape[3], 2);
  EXPECT_EQ(blobs[1].type, CNN_DT_FLT32);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(host[i], 10.f + i);
  EXPECT_EQ(host[6], 0.f);  // only the blob's own values
}

TEST(BaseInitBlobs, FiveDimensions) {
  const auto data = stored({{1, 2, 2, 1, 2}});
  cnn_blob b{};
  std::vector<float> gpu(8);
  // Only the device side has a buffer here, and the load accepts that. The 1 * 2 * 2 * 1 * 2 = 8
  // values count from 0, so the last is 7.
  b.gpu_data = gpu.data();
  const cnn_blob_init_fn funcs[1] = {cnn_blob_load_data};
  ASSERT_EQ(CNN_BASE_init_blobs_5d(data.data(), data.size(), &b, 1, CNN_DT_FLT32, funcs), 1);
  EXPECT_EQ(b.ndims, 5);
  EXPECT_EQ(b.shape[4], 2);
  EXPECT_EQ(gpu[7], 7.f);
}

TEST(BaseInitBlobs, RefusesWhatDoesNotFitTheData) {
  const auto good = stored({{1, 1, 2, 2}, {1, 1, 1, 4}});
  cnn_blob blobs[2] = {};
  struct Case {
    const char* what;
    std::vector<unsigned char> data;
    int32_t expected;
  } cases[] = {
      {"count differs", good, 3},
      {"one value short", std::vector<unsigned char>(good.begin(), good.end() - 4), 2},
      {"dims cut off", std::vector<unsigned char>(good.begin(), good.begin() + 4 + 8), 2},
      {"count only", std::vector<unsigned char>(good.begin(), good.begin() + 4), 2},
      {"negative dim", stored({{1, 1, -1, 2}}), 1},
      {"huge dims", stored({{0, 1, 1, 1}}), 1},
  };
  // A product far beyond the data must be refused before it can wrap.
  int32_t huge[5] = {1, 65536, 65536, 65536, 65536};
  // Overwrites the four dimensions after the count with 65536 each. Their product is 2^64, which
  // wraps to 0 in 64 bits and would then seem to fit any data.
  std::memcpy(cases[5].data.data() + 4, huge + 1, 16);
  for (auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        CNN_BASE_init_blobs(c.data.data(), c.data.size(), blobs, c.expected, CNN_DT_FLT32, nullptr),
        (int32_t)0x80000031)
        << c.what;
    fflush(stdout);
    // Malformed data is refused without a log line; only the status tells the caller.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
  }
  EXPECT_EQ(CNN_BASE_init_blobs(good.data(), good.size(), blobs, 2, CNN_DT_FLT32, nullptr), 1);
  // Zero blobs succeed even without data, whereas the next call expects one blob and must fail.
  EXPECT_EQ(CNN_BASE_init_blobs(nullptr, 0, nullptr, 0, CNN_DT_FLT32, nullptr), 1);
  EXPECT_EQ(CNN_BASE_init_blobs(nullptr, 0, blobs, 1, CNN_DT_FLT32, nullptr), (int32_t)0x80000031);
}

int32_t fail_load(cnn_blob*, const void*) { return (int32_t)0x80000003; }

TEST(BaseInitBlobs, LoadFailureIsLoggedAndReturned) {
  const auto data = stored({{1, 1, 1, 1}, {1, 1, 1, 1}});
  cnn_blob blobs[2] = {};
  // The first function succeeds and the second fails, so the failing status has to come through
  // unchanged from the middle of the run.
  const cnn_blob_init_fn funcs[2] = {cnn_init_one_bias_blob, fail_load};
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_BASE_init_blobs(data.data(), data.size(), blobs, 2, CNN_DT_FLT16, funcs),
            (int32_t)0x80000003);
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("blob_init_func failed 0x80000003] \n"),
            std::string::npos);
  // Blobs handled before the failure keep what was set; nothing is rolled back.
  EXPECT_EQ(blobs[0].type, CNN_DT_FLT16);
  // A blob with nowhere to put its values.
  const cnn_blob_init_fn load[2] = {cnn_blob_load_data, nullptr};
  testing::internal::CaptureStdout();
  // The blobs have neither a host nor a device buffer, so the load function itself fails, with a
  // status distinct from the one for malformed data.
  EXPECT_EQ(CNN_BASE_init_blobs(data.data(), data.size(), blobs, 2, CNN_DT_FLT32, load),
            (int32_t)0x80000002);
  testing::internal::GetCapturedStdout();
}

}  // namespace
