// Input preparation over a table of shapes (1 x 1 maps, odd channel counts,
// five dimensions) against double arithmetic, the transposes into exact
// guard buffers, and an earlier device error at each launcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/cnn_basic_kernel.h"
#include "libcnn/layers_cuda/cnn_color_convert_cuda.h"
#include "libcnn/net/cnn_net_internal.h"
#include "libcuda/qdev_host.h"
#include "testkit/cnn_test_blob.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::cnn_blob_of;

// Ends the capture begun by testing::internal::CaptureStdout and returns its text, so a capture
// must be open at each call. stdout is flushed first so that text still in the stdio buffer counts
// towards this capture.
std::string captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Counts newline characters: an empty log gives 0, and a last line without its newline is not
// counted.
int lines(const std::string& s) { return (int)std::count(s.begin(), s.end(), '\n'); }

// Starts from a one-dimension blob and then writes the dimension count and extents, so the shape
// can come from a run-time vector such as {1, 3, 2, 3, 4}. The blob refers to the caller's buffer,
// which must outlive it.
cnn_blob blob(const std::vector<int32_t>& dims, int type, void* gpu) {
  cnn_blob b = cnn_blob_of({1}, type, gpu);
  b.ndims = (int16_t)dims.size();
  for (size_t i = 0; i < dims.size(); ++i) b.shape[i] = dims[i];
  return b;
}

// One rounding after each double step: what (x - m) * s gives in floats.
float sub_mean_ref(double x, double m, double s) {
  // The difference is rounded to float before the multiplication, because the tests compare with
  // ASSERT_EQ and one rounding at the end could differ in the last bit. The product of two floats
  // is exact in double, so the cast on the return line is its only rounding.
  const float d = (float)(x - m);
  return (float)((double)d * s);
}

// Each entry is images, channels, then the extents of one map. The maps hold 1, 1, 63, 16, 15 and
// 24 elements.
const std::vector<std::vector<int32_t>> kShapes = {
    {1, 1, 1, 1}, {2, 3, 1, 1}, {1, 5, 7, 9}, {3, 7, 4, 4}, {2, 33, 3, 5}, {1, 3, 2, 3, 4}};

TEST(InputPrepShapes, ConversionsAndMeansAgainstDouble) {
  for (const auto& shape : kShapes) {
    const int32_t N = shape[0], C = shape[1];
    int32_t S = 1;
    // Everything after the channel folds into one length: {1, 3, 2, 3, 4} gives S = 24, and {2, 3,
    // 1, 1} gives 1.
    for (size_t i = 2; i < shape.size(); ++i) S *= shape[i];
    const size_t count = (size_t)N * C * S;
    SCOPED_TRACE(testing::Message() << "N " << N << " C " << C << " S " << S << " dims "
                                    << shape.size());
    std::vector<uint8_t> src(count);
    // 53 is odd, so the pattern repeats only after 256 elements, and the shapes with 315, 336 and
    // 990 elements contain every byte value.
    for (size_t i = 0; i < count; ++i) src[i] = (uint8_t)((i * 53 + 7) % 256);
    std::vector<float> ch_mean(C), file_mean((size_t)C * S);
    // The mean differs from channel to channel, so a kernel that took the mean of a neighbouring
    // channel would fail the exact comparison.
    for (int32_t c = 0; c < C; ++c) ch_mean[c] = 100.3f + 3.7f * (float)c;
    // The ramp starts at -20 and stays negative up to element 54, so subtracting a negative mean
    // is covered too.
    for (size_t i = 0; i < file_mean.size(); ++i) file_mean[i] = 0.37f * (float)i - 20.0f;
    std::vector<int32_t> ch_shape = {1, C, 1, 1}, file_shape = shape;
    // The mean file holds one image, which is applied to each of the N images of the data.
    file_shape[0] = 1;
    cnn_blob mc = blob(ch_shape, CNN_DT_FLT32, ch_mean.data());
    cnn_blob mf = blob(file_shape, CNN_DT_FLT32, file_mean.data());

    // The buffer holds exactly count floats, with no slack for a kernel that rounds its element
    // count up.
    zrk_test::GuardBuffer g(count * 4, 4);
    float* dst = g.as<float>();
    // The blob type describes the input, not the output: with CNN_DT_INT8 the bytes come from src,
    // while the results are written to dst as floats.
    cnn_blob d8 = blob(shape, CNN_DT_INT8, dst);
    ASSERT_EQ(CNN_data_uchar2float_cuda(&d8, src.data(), nullptr), 1);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(dst[i], (float)src[i]) << i;
    ASSERT_EQ(CNN_data_scale_cuda(&d8, src.data(), 0.0123f, nullptr), 1);
    // A byte times a float is exact in double, so the cast is the single rounding and equality can
    // be demanded.
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(dst[i], (float)(src[i] * (double)0.0123f)) << i;

    for (int type : {CNN_DT_INT8, CNN_DT_FLT32})
      for (int kind : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " kind " << kind);
        // Float data is worked on in place, so dst must be loaded with the pixels before each
        // call. For byte data dst gets -9, which no correct result reaches: the means stay below
        // 219, so (x - m) * 0.0173 stays above -4.
        for (size_t i = 0; i < count; ++i) dst[i] = type == CNN_DT_FLT32 ? (float)src[i] : -9.f;
        cnn_blob d = blob(shape, type, dst);
        ASSERT_EQ(CNN_sub_mean_cuda(&d, src.data(), kind == 1 ? &mc : &mf, kind, 0.0173f,
                                    nullptr),
                  1);
        for (int32_t n = 0; n < N; ++n)
          for (int32_t c = 0; c < C; ++c)
            for (int32_t p = 0; p < S; ++p) {
              const size_t at = ((size_t)n * C + c) * S + p;
              // The file index leaves out n because the images share one mean file. For C = 3 and
              // S = 24, channel 2 at position 5 reads file_mean[53] in image 0 and in any later
              // one.
              const float m = kind == 1 ? ch_mean[c] : file_mean[(size_t)c * S + p];
              ASSERT_EQ(dst[at], sub_mean_ref(src[at], m, 0.0173f)) << at;
            }
      }
  }
}

TEST(InputPrepShapes, ConstantMeans) {
  for (int32_t N : {1, 3})
    for (int32_t S : {1, 7, 129}) {
      SCOPED_TRACE(testing::Message() << N << " " << S);
      std::vector<float> base((size_t)N * 3 * S);
      for (size_t i = 0; i < base.size(); ++i) base[i] = (float)(i % 255);
      // The single-constant call covers N * S values, a third of base, while the three-constant
      // call covers N * 3 * S. Both overwrite their input, so each gets its own copy and base
      // stays as the reference.
      std::vector<float> one(base.begin(), base.begin() + (size_t)N * S), three = base;
      ASSERT_EQ(CNN_sub_mean_const_cuda(one.data(), 127.5f, 0.5f, N, S, nullptr), 1);
      for (size_t i = 0; i < one.size(); ++i)
        ASSERT_EQ(one[i], sub_mean_ref(base[i], 127.5f, 0.5f)) << i;
      const float m[3] = {104.f, 116.7f, 122.6f};
      ASSERT_EQ(CNN_sub_mean_const3_cuda(three.data(), m[0], m[1], m[2], 0.017f, N, S, nullptr),
                1);
      // i / S numbers the channel maps across all images, and % 3 brings that back to a channel.
      // With S = 7, element 24 is in map 3, which is channel 0 of the second image.
      for (size_t i = 0; i < three.size(); ++i)
        ASSERT_EQ(three[i], sub_mean_ref(base[i], m[(i / S) % 3], 0.017f)) << i;
    }
}

TEST(InputPrepShapes, FiveDimensionMeanFileOfAnotherDepth) {
  std::vector<float> dst(2 * 3 * 2 * 2 * 2, 4.f), mean(3 * 2 * 2 * 3);
  std::vector<uint8_t> src(dst.size());
  cnn_blob d = cnn_blob_of({2, 3, 2, 2, 2}, CNN_DT_FLT32, dst.data());
  // The mean agrees with the data in channels, shape[2] and shape[3]; only the fifth extent
  // differs, 3 against 2. A check that stopped at four dimensions would let it through.
  cnn_blob m = cnn_blob_of({1, 3, 2, 2, 3}, CNN_DT_FLT32, mean.data());
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_sub_mean_cuda(&d, src.data(), &m, 2, 1.f, nullptr), (int32_t)0x80000031);
  const std::string log = captured();
  EXPECT_EQ(lines(log), 1) << log;
  EXPECT_NE(log.find("cnn_basic_kernel.cu]["), std::string::npos) << log;
  // In this message the status follows the closing bracket directly and ends the line, unlike the
  // refusals that print a reason before it.
  EXPECT_NE(log.find("]0x80000031\n"), std::string::npos) << log;
  for (float v : dst) ASSERT_EQ(v, 4.f);
}

TEST(InputPrepShapes, TransposesIntoExactBuffers) {
  // The sizes mix single rows and columns, sides that are multiples of 4 and sides that are not,
  // since the padded transpose below treats these differently.
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 7}, {7, 1}, {3, 5},
                                               {4, 4}, {17, 33}, {5, 8}, {32, 3}};
  for (const auto& [rows, cols] : sizes) {
    SCOPED_TRACE(testing::Message() << rows << " x " << cols);
    std::vector<float> in((size_t)rows * cols);
    // The values start at 0.5, so no input is 0 and a padding cell cannot be mistaken for a copied
    // one.
    for (size_t i = 0; i < in.size(); ++i) in[i] = (float)i + 0.5f;
    zrk_test::GuardBuffer g((size_t)rows * cols * 4, 4);
    ASSERT_EQ(CNN_matrix_rotate_cuda(g.as<float>(), in.data(), rows, cols, CNN_DT_FLT32, nullptr),
              1);
    // The output has cols rows of length rows. For 3 x 5, the input at y = 1, x = 3 is element 8
    // and lands at 3 * 3 + 1 = 10.
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < cols; ++x)
        ASSERT_EQ(g.as<float>()[(size_t)x * rows + y], in[(size_t)y * cols + x]);

    // Both sides are rounded up to a multiple of 4: 17 x 33 becomes 20 x 36, while 32 stays 32.
    const int32_t r4 = (rows + 3) / 4 * 4, c4 = (cols + 3) / 4 * 4;
    zrk_test::GuardBuffer g4((size_t)r4 * c4 * 4, 4);
    // Filling with -1 shows that the padding is written as zero by the call and was not zero
    // beforehand.
    std::fill(g4.as<float>(), g4.as<float>() + (size_t)r4 * c4, -1.f);
    ASSERT_EQ(
        CNN_matrix_rotate_4c_cuda(g4.as<float>(), in.data(), rows, cols, CNN_DT_FLT32, nullptr), 1);
    for (int32_t x = 0; x < c4; ++x)
      for (int32_t y = 0; y < r4; ++y)
        ASSERT_EQ(g4.as<float>()[(size_t)x * r4 + y],
                  x < cols && y < rows ? in[(size_t)y * cols + x] : 0.f)
            << x << " " << y;
  }
}

TEST(InputPrepShapes, ColourOfSeveralFourDimensionItems) {
  // Three items of 34 x 2 on the device: each converted where it lies.
  const int W = 34, H = 2, P = W * H, items = 3;
  // One item takes 68 luma bytes and 34 chroma bytes, 102 in all, and the items follow each other
  // without a gap.
  std::vector<uint8_t> yuv((size_t)items * P * 3 / 2);
  for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = (uint8_t)((i * 91 + 5) % 256);
  std::vector<uint8_t> dev(1 << 12, 0), host(1 << 12, 0);
  cnn_net net{};
  net.yuv_device = dev.data();
  net.yuv_device_size = dev.size();
  net.yuv_host = host.data();
  net.yuv_host_size = host.size();
  cnn_lib_input_desc in{}, out{};
  in.ndims = 4;
  // In the four-dimension form the number of items is in shape[0], with height and width in
  // shape[2] and shape[3].
  in.shape[0] = items;
  in.shape[1] = 1;
  in.shape[2] = H;
  in.shape[3] = W;
  in.mem_location = CNN_INPUT_MEM_HOST;
  in.pixel_format = CNN_PIXEL_I420;
  in.data = yuv.data();
  ASSERT_EQ(CNN_color_convert_cuda(&net, &in, &out), 1);
  const uint8_t* o = static_cast<const uint8_t*>(out.data);
  for (int i = 0; i < items; ++i)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // For item 1 the luma starts at byte 102, the u plane 68 bytes later and the v plane
        // another 17 bytes on. With H = 2 each chroma plane is a single row shared by both luma
        // rows.
        const uint8_t* img = yuv.data() + (size_t)i * P * 3 / 2;
        const int Y = img[y * W + x], u = img[P + (y / 2) * (W / 2) + x / 2] - 128,
                  v = img[P + P / 4 + (y / 2) * (W / 2) + x / 2] - 128;
        auto clamp = [](int q) { return q < 0 ? 0 : q > 255 ? 255 : q; };
        const uint8_t* planes = o + (size_t)i * 3 * P;
        // The weights have 14 fraction bits, and adding 8192, half of 1 << 14, rounds the shift.
        // With u at 10 the added term is (290490 + 8192) >> 14 = 18.
        ASSERT_EQ(planes[y * W + x], clamp(Y + ((29049 * u + 8192) >> 14)));
        ASSERT_EQ(planes[P + y * W + x], clamp(Y + ((-5636 * u - 11698 * v + 8192) >> 14)));
        ASSERT_EQ(planes[2 * P + y * W + x], clamp(Y + ((22987 * v + 8192) >> 14)));
      }
}

// Data types without a kernel: refused with one line, nothing written.
TEST(InputPrepShapes, TypesWithoutAKernel) {
  std::vector<float> dst(24), mean(3, 1.f);
  std::vector<uint8_t> src(24, 9);
  // The calls are stored as lambdas that refer to the buffers above, so each runs only inside the
  // loop, after dst is refilled and the capture is open.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
  } const cases[] = {
      {"channel mean fp16",
       [&] {
         return CNN_sub_mean_channel_cuda(dst.data(), src.data(), CNN_DT_FLT16, mean.data(), 1.f,
                                          3, 2, 4, nullptr);
       }},
      {"mean file type 7",
       [&] {
         // dst also serves as the mean file, since a file for 3 channels of 4 values needs 12
         // floats and mean has 3.
         return CNN_sub_mean_file_cuda(dst.data(), src.data(), 7, dst.data(), 1.f, 3, 2, 4,
                                       nullptr);
       }},
      {"transpose int8",
       [&] {
         return CNN_matrix_rotate_cuda(dst.data(), mean.data(), 1, 3, CNN_DT_INT8, nullptr);
       }},
      {"padded transpose fp16",
       [&] {
         return CNN_matrix_rotate_4c_cuda(dst.data(), mean.data(), 1, 3, CNN_DT_FLT16, nullptr);
       }},
  };
  for (const Case& c : cases) {
    std::fill(dst.begin(), dst.end(), -3.f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), (int32_t)0x86004E21) << c.what;
    const std::string log = captured();
    EXPECT_EQ(lines(log), 1) << c.what << log;
    EXPECT_NE(log.find("data_type unsupport 0x86004e21] \n"), std::string::npos) << log;
    for (float v : dst) ASSERT_EQ(v, -3.f) << c.what;
  }
}

// An error left by earlier device work: the next launcher names its own
// kernel; a wrapper adds its own line for its callee's failure.
TEST(InputPrepShapes, AnEarlierDeviceErrorSurfacesAtTheNextLauncher) {
  std::vector<float> dst(24, 0.f), mean(3, 1.f);
  // A 4 x 4 NV12 image takes 16 luma and 8 chroma bytes, the 24 of yuv.
  std::vector<uint8_t> src(24, 9), yuv(24, 128), dev(1024), host(1024);
  cnn_blob d = cnn_blob_of({2, 3, 2, 2}, CNN_DT_INT8, dst.data());
  cnn_blob m = cnn_blob_of({1, 3, 1, 1}, CNN_DT_FLT32, mean.data());
  cnn_net net{};
  net.yuv_device = dev.data();
  net.yuv_device_size = dev.size();
  net.yuv_host = host.data();
  net.yuv_host_size = host.size();
  cnn_lib_input_desc in{}, out{};
  in.ndims = 4;
  in.shape[0] = 1;
  in.shape[1] = 1;
  in.shape[2] = 4;
  in.shape[3] = 4;
  in.mem_location = CNN_INPUT_MEM_HOST;
  in.pixel_format = CNN_PIXEL_NV12;
  in.data = yuv.data();
  // lines is the number of log lines expected. The two direct launchers that share the
  // CNN_sub_mean_kernel text differ here: CNN_sub_mean_cuda gives 2 and CNN_sub_mean_const3_cuda
  // gives 1.
  struct Case {
    const char* name;
    int lines;
    std::function<int32_t()> call;
  } const cases[] = {
      {"CNN_uchar2float_kernel failed", 1,
       [&] { return CNN_data_uchar2float_cuda(&d, src.data(), nullptr); }},
      {"CNN_data_scale_kernel failed", 1,
       [&] { return CNN_data_scale_cuda(&d, src.data(), 2.f, nullptr); }},
      {"CNN_sub_mean_kernel failed", 2,
       [&] { return CNN_sub_mean_cuda(&d, src.data(), &m, 1, 1.f, nullptr); }},
      {"CNN_sub_mean_file_kernel failed", 1,
       [&] {
         return CNN_sub_mean_file_cuda(dst.data(), src.data(), 0, dst.data(), 1.f, 3, 2, 4,
                                       nullptr);
       }},
      {"CNN_sub_mean_kernel failed", 1,
       [&] { return CNN_sub_mean_const3_cuda(dst.data(), 1, 2, 3, 1, 2, 4, nullptr); }},
      {"CNN_matrix_rotate_kernel", 1,
       [&] { return CNN_matrix_rotate_4c_cuda(dst.data(), mean.data(), 1, 3, 1, nullptr); }},
      {"CNN_YUV2RGB_NV12_KERNEL", 1, [&] { return CNN_color_convert_cuda(&net, &in, &out); }},
  };
  for (const Case& c : cases) {
    std::fill(dst.begin(), dst.end(), -3.f);
    // The error is set anew for each case before the call. Its code 2 comes back in the low digits
    // of the status 0x86000002.
    qdev::host_inject_launch_error(2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.call(), (int32_t)0x86000002) << c.name;
    const std::string log = captured();
    EXPECT_EQ(lines(log), c.lines) << log;
    EXPECT_NE(log.find(std::string(" ") + c.name + " 0x86000002] \n"), std::string::npos) << log;
    for (float v : dst) ASSERT_EQ(v, -3.f) << c.name;  // the failed launch ran nothing
  }
  // out was zero-initialised, and the failed colour conversion must not hand out a pointer to
  // planes that were never computed.
  EXPECT_EQ(out.data, nullptr);
}

}  // namespace
