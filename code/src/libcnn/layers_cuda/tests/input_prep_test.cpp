// Input preparation launchers against plain loops, on the host back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "libcnn/layers_cuda/cnn_basic_kernel.h"
#include "libcnn/layers_cuda/cnn_color_convert_cuda.h"
#include "libcnn/net/cnn_net_internal.h"
#include "testkit/cnn_test_blob.h"

namespace {

const int32_t kOk = 1;
// Both error codes have the top bit set and so are negative as int32_t, while success is 1.
const int32_t kModelErr = (int32_t)0x80000031;
const int32_t kNotSupport = (int32_t)0x86004E21;

using zrk_test::cnn_blob_of;

// 37 is odd, so any 256 consecutive elements hold each byte value once; the sequence starts 11,
// 48, 85.
std::vector<uint8_t> pixels(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = (uint8_t)((i * 37 + 11) % 256);
  return p;
}

// Closes the capture as well as reading it. Tests that do not look at the text still call it, so
// that the capture does not stay open for the next test.
std::string captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(InputPrep, ByteToFloatAndScale) {
  const std::vector<uint8_t> src = pixels(2 * 3 * 5 * 7);
  // No byte converts to -1, so an element the kernel skipped would fail the comparison.
  std::vector<float> dst(src.size(), -1.f);
  cnn_blob b = cnn_blob_of({2, 3, 5, 7}, CNN_DT_INT8, dst.data());
  ASSERT_EQ(CNN_data_uchar2float_cuda(&b, src.data(), nullptr), kOk);
  for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst[i], (float)src[i]);

  ASSERT_EQ(CNN_data_scale_cuda(&b, src.data(), 0.0039215f, nullptr), kOk);
  for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst[i], (float)src[i] * 0.0039215f);

  b.type = CNN_DT_FLT32;  // float input: scaled in place, source ignored
  // This call depends on the one before it: dst still holds src * 0.0039215f, and the expected
  // value below chains the second factor onto that product. Passing null as the source is accepted
  // because the float path does not read it.
  ASSERT_EQ(CNN_data_scale_cuda(&b, nullptr, 2.f, nullptr), kOk);
  for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst[i], (float)src[i] * 0.0039215f * 2.f);
}

TEST(InputPrep, ByteToFloatAndScaleRefusals) {
  float dst[4];
  const uint8_t src[4] = {1, 2, 3, 4};
  // A batch of 0 images gives no elements. The two launchers answer it differently, and callers
  // may see either status.
  cnn_blob empty = cnn_blob_of({0, 3, 4, 4}, CNN_DT_INT8, dst);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_data_uchar2float_cuda(&empty, src, nullptr), (int32_t)0x80000003);
  EXPECT_EQ(captured(), "");  // no log line

  testing::internal::CaptureStdout();
  // Unlike the byte conversion, scaling reports the empty blob as a failure of its kernel, with a
  // status in the 0x86 range and one log line.
  EXPECT_EQ(CNN_data_scale_cuda(&empty, src, 1.f, nullptr), (int32_t)0x86000009);
  std::string log = captured();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("CNN_data_scale_kernel failed 0x86000009] \n"), std::string::npos) << log;

  // The shape is valid here, so the half-precision type alone causes the refusal. It is reported
  // as a model error, not with the kNotSupport status that the transposes give for a type they
  // lack.
  cnn_blob half = cnn_blob_of({1, 1, 1, 4}, CNN_DT_FLT16, dst);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_data_scale_cuda(&half, src, 1.f, nullptr), kModelErr);
  log = captured();
  EXPECT_NE(log.find("code/src/libcnn/layers_cuda/cnn_basic_kernel.cu"), std::string::npos);
  EXPECT_NE(log.find(" data_type unsupport 0x80000031] \n"), std::string::npos) << log;
}

// (x - mean) * scale with the mean of channel c at position p.
template <typename MeanAt>
std::vector<float> reference(const std::vector<uint8_t>& src, int N, int C, int S, MeanAt mean_at,
                             float scale) {
  // mean_at receives the channel and the position but not the image, so one loop serves both mean
  // kinds: the per-channel lambda ignores p, and the file lambda reads c * S + p.
  std::vector<float> out(src.size());
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < C; ++c)
      for (int p = 0; p < S; ++p) {
        const int at = (n * C + c) * S + p;
        // The difference is stored as a float before scaling, which fixes where rounding happens;
        // the callers compare whole vectors for equality, not within a tolerance.
        const float d = (float)src[at] - mean_at(c, p);
        out[at] = d * scale;
      }
  return out;
}

TEST(InputPrep, SubMeanPerChannelAndFile) {
  const int N = 2, C = 3, H = 4, W = 5, S = H * W;
  const std::vector<uint8_t> src = pixels(N * C * S);
  std::vector<float> ch_mean = {104.f, 117.5f, 123.25f};
  std::vector<float> file_mean(C * S);
  // Multiples of 0.5 up to 29.5 are exact in float, and each position has its own mean, so a wrong
  // offset into the file shows.
  for (int i = 0; i < C * S; ++i) file_mean[i] = 0.5f * (float)i;
  cnn_blob mc = cnn_blob_of({1, C, 1, 1}, CNN_DT_FLT32, ch_mean.data());
  cnn_blob mf = cnn_blob_of({1, C, H, W}, CNN_DT_FLT32, file_mean.data());

  for (int type : {CNN_DT_INT8, CNN_DT_FLT32}) {
    std::vector<float> dst(src.size());
    // The float path takes its input from dst, so the pixels are put there first; the byte path
    // reads src and may start from zeros.
    if (type == CNN_DT_FLT32) std::copy(src.begin(), src.end(), dst.begin());
    cnn_blob d = cnn_blob_of({N, C, H, W}, type, dst.data());
    ASSERT_EQ(CNN_sub_mean_cuda(&d, src.data(), &mc, 1, 0.017f, nullptr), kOk);
    EXPECT_EQ(dst, reference(
                       src, N, C, S, [&](int c, int) { return ch_mean[c]; }, 0.017f))
        << type;

    // The per-channel call replaced the float input with its results, so the pixels are loaded
    // again. Without this the file mean would be subtracted from values already scaled.
    if (type == CNN_DT_FLT32) std::copy(src.begin(), src.end(), dst.begin());
    ASSERT_EQ(CNN_sub_mean_cuda(&d, src.data(), &mf, 2, 1.f, nullptr), kOk);
    EXPECT_EQ(dst, reference(
                       src, N, C, S, [&](int c, int p) { return file_mean[c * S + p]; }, 1.f))
        << type;
  }
}

TEST(InputPrep, SubMeanChecks) {
  std::vector<float> dst(2 * 3 * 4 * 5), mean(3 * 4 * 5);
  std::vector<uint8_t> src(dst.size());
  cnn_blob d = cnn_blob_of({2, 3, 4, 5}, CNN_DT_FLT32, dst.data());
  // Each mean blob breaks one condition, and text is that condition as it appears in the log. In
  // the second case the product of the last two extents is 2 * 1, where a per-channel mean needs
  // 1.
  struct Case {
    cnn_blob mean;
    int kind;
    const char* text;
  } const cases[] = {
      {cnn_blob_of({1, 3, 1, 1}, CNN_DT_FLT16, mean.data()), 1, "mean->type != CNN_DT_FLT32"},
      {cnn_blob_of({1, 3, 2, 1}, CNN_DT_FLT32, mean.data()), 1, "mean->shape[2] * mean->shape[3] != 1"},
      {cnn_blob_of({1, 4, 1, 1}, CNN_DT_FLT32, mean.data()), 1, "mean->shape[1] != data->shape[1]"},
      {cnn_blob_of({1, 2, 4, 5}, CNN_DT_FLT32, mean.data()), 2, "data->shape[1] != mean->shape[1]"},
      {cnn_blob_of({1, 3, 5, 5}, CNN_DT_FLT32, mean.data()), 2, "data->shape[2] != mean->shape[2]"},
      {cnn_blob_of({1, 3, 4, 4}, CNN_DT_FLT32, mean.data()), 2, "data->shape[3] != mean->shape[3]"},
  };
  for (const Case& c : cases) {
    std::fill(dst.begin(), dst.end(), 6.f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CNN_sub_mean_cuda(&d, src.data(), &c.mean, c.kind, 1.f, nullptr), kModelErr)
        << c.text;
    const std::string log = captured();
    EXPECT_NE(log.find(std::string(" ") + c.text + " 0x80000031] \n"), std::string::npos) << log;
    // One line per refusal also shows that checking stops at the first failed condition.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    for (float v : dst) ASSERT_EQ(v, 6.f) << c.text;
  }
  // Here the mean is valid and the data blob has the unsupported type, so the message is the type
  // text and not one of the mean conditions above.
  cnn_blob d_half = cnn_blob_of({2, 3, 4, 5}, CNN_DT_FLT16, dst.data());
  cnn_blob good = cnn_blob_of({1, 3, 1, 1}, CNN_DT_FLT32, mean.data());
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_sub_mean_cuda(&d_half, src.data(), &good, 1, 1.f, nullptr), kModelErr);
  EXPECT_NE(captured().find(" data_type unsupport 0x80000031] \n"), std::string::npos);

  // A mean kind that would compute nothing is refused and the data left as it is.
  std::fill(dst.begin(), dst.end(), 5.f);
  testing::internal::CaptureStdout();
  // Kinds 1 and 2 select the channel mean and the mean file. Kind 3 gets the status 0x80000003,
  // which differs from the model error used for mismatched shapes.
  EXPECT_EQ(CNN_sub_mean_cuda(&d, src.data(), &good, 3, 1.f, nullptr), (int32_t)0x80000003);
  const std::string log = captured();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  for (float v : dst) ASSERT_EQ(v, 5.f);
}

TEST(InputPrep, SubMeanConstants) {
  // The values are chosen to be exact in float: (1 - 1.5) * 2 = -1 and (4 - 1.5) * 2 = 5. The
  // sizes 2 and 2 cover all four elements.
  std::vector<float> d1 = {1.f, 2.f, 3.f, 4.f};
  ASSERT_EQ(CNN_sub_mean_const_cuda(d1.data(), 1.5f, 2.f, 2, 2, nullptr), kOk);
  EXPECT_EQ(d1, (std::vector<float>{-1.f, 1.f, 3.f, 5.f}));
  std::vector<float> d3 = {10.f, 10.f, 20.f, 20.f, 30.f, 30.f};  // 1 image, 3 channels of 2
  // Each channel takes its own constant: (10 - 1) * 0.5 = 4.5, (20 - 2) * 0.5 = 9 and (30 - 3) *
  // 0.5 = 13.5, each for two positions.
  ASSERT_EQ(CNN_sub_mean_const3_cuda(d3.data(), 1.f, 2.f, 3.f, 0.5f, 1, 2, nullptr), kOk);
  EXPECT_EQ(d3, (std::vector<float>{4.5f, 4.5f, 9.f, 9.f, 13.5f, 13.5f}));
}

TEST(InputPrep, MatrixTransposes) {
  const int rows = 3, cols = 5;
  std::vector<float> in(rows * cols);
  for (int i = 0; i < rows * cols; ++i) in[i] = (float)(i + 1);
  // The inputs run from 1 to 15, so -1 marks an output cell that was not written.
  std::vector<float> out(cols * rows, -1.f);
  ASSERT_EQ(CNN_matrix_rotate_cuda(out.data(), in.data(), rows, cols, CNN_DT_FLT32, nullptr), kOk);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) EXPECT_EQ(out[x * rows + y], in[y * cols + x]);

  // 3 x 5 padded: 8 rows of 4, rows 5 to 7 and column 3 zero.
  std::vector<float> out4(8 * 4, -1.f);
  ASSERT_EQ(CNN_matrix_rotate_4c_cuda(out4.data(), in.data(), rows, cols, CNN_DT_FLT32, nullptr),
            kOk);
  // The output row length is the padded 4, not 3: input row 1, column 4 holds 10 and lands at 4 *
  // 4 + 1 = 17.
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(out4[x * 4 + y], x < cols && y < rows ? in[y * cols + x] : 0.f) << x << " " << y;

  // Columns already a multiple of 4.
  std::vector<float> in2(2 * 4, 1.f), out2(4 * 4, -1.f);
  // Only the rows need padding here, from 2 to 4, so the result is four output rows of two copied
  // values and two zeros.
  ASSERT_EQ(CNN_matrix_rotate_4c_cuda(out2.data(), in2.data(), 2, 4, CNN_DT_FLT32, nullptr), kOk);
  EXPECT_EQ(out2, (std::vector<float>{1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0}));

  testing::internal::CaptureStdout();
  // One capture spans both refusals and its text is dropped, since only the statuses matter here.
  // Zero rows end in the same status that scaling an empty blob gives.
  EXPECT_EQ(CNN_matrix_rotate_cuda(out.data(), in.data(), rows, cols, CNN_DT_INT8, nullptr),
            kNotSupport);
  EXPECT_EQ(CNN_matrix_rotate_cuda(out.data(), in.data(), 0, cols, CNN_DT_FLT32, nullptr),
            (int32_t)0x86000009);
  captured();
}

// ------------------------------------------------------------ colour

struct Yuv {
  // Width and height must be even, because each 2 x 2 block of pixels shares one chroma pair. The
  // images lie back to back, W * H * 3 / 2 bytes apart.
  int W, H, images;
  std::vector<uint8_t> data;  // per image W*H luma, then W*H/2 chroma
};

uint8_t clamp8(int v) { return (uint8_t)std::min(255, std::max(0, v)); }

// The conversion written out per pixel.
std::vector<uint8_t> bgr_reference(const Yuv& in, int format) {
  // P is one luma plane and also one output plane. Image i is read from i * P * 3 / 2 and written
  // to i * 3 * P.
  const int P = in.W * in.H;
  std::vector<uint8_t> out((size_t)in.images * 3 * P);
  for (int i = 0; i < in.images; ++i) {
    const uint8_t* img = in.data.data() + (size_t)i * P * 3 / 2;
    uint8_t* o = out.data() + (size_t)i * 3 * P;
    for (int y = 0; y < in.H; ++y)
      for (int x = 0; x < in.W; ++x) {
        int u, v;
        if (format == CNN_PIXEL_I420) {
          // The u plane of P / 4 bytes comes first, then the v plane. For 10 x 6 the pixel x = 7,
          // y = 5 reads u at 60 + 2 * 5 + 3 = 73 and v at 88.
          u = img[P + (y / 2) * (in.W / 2) + x / 2];
          v = img[P + P / 4 + (y / 2) * (in.W / 2) + x / 2];
        } else {
          // Chroma rows are W bytes of interleaved pairs, and (x / 2) * 2 steps back to the start
          // of the pair. For 10 x 6 the pixel x = 7, y = 5 uses bytes 86 and 87.
          const uint8_t* c = img + P + (y / 2) * in.W + (x / 2) * 2;
          // The two interleaved formats differ only in which byte of the pair is u; NV21 stores v
          // first.
          u = format == CNN_PIXEL_NV12 ? c[0] : c[1];
          v = format == CNN_PIXEL_NV12 ? c[1] : c[0];
        }
        const int Y = img[y * in.W + x];
        // The shift floors negative sums, and 8192 turns that into rounding: for u = 0 it is
        // (-3718272 + 8192) >> 14 = -227. The clamp must come after luma is added, because the
        // offset alone may be far outside 0 to 255.
        o[y * in.W + x] = clamp8(Y + ((29049 * (u - 128) + 8192) >> 14));
        o[P + y * in.W + x] = clamp8(Y + ((-5636 * (u - 128) - 11698 * (v - 128) + 8192) >> 14));
        o[2 * P + y * in.W + x] = clamp8(Y + ((22987 * (v - 128) + 8192) >> 14));
      }
  }
  return out;
}

// Lends the network descriptor its device and host rooms. The vectors own the memory and net only
// points at it, so a copy of net shares the same rooms. A new fixture is built for each test, so
// nothing written here carries over.
struct ColourFixture : testing::Test {
  std::vector<uint8_t> dev_room = std::vector<uint8_t>(1 << 16, 0);
  std::vector<uint8_t> host_room = std::vector<uint8_t>(1 << 15, 0);
  cnn_net net{};

  void SetUp() override {
    net.yuv_device = dev_room.data();
    net.yuv_device_size = dev_room.size();
    net.yuv_host = host_room.data();
    net.yuv_host_size = host_room.size();
  }

  // Builds the five-dimension form, where the image count is in shape[2] and not in shape[0] as
  // with four dimensions. The descriptor points into y.data, so y must outlive it.
  cnn_lib_input_desc desc(Yuv& y, int format, int location) {
    cnn_lib_input_desc d{};
    d.ndims = 5;
    d.shape[0] = 1;
    d.shape[1] = 1;
    d.shape[2] = y.images;
    d.shape[3] = y.H;
    d.shape[4] = y.W;
    d.mem_location = location;
    d.pixel_format = format;
    d.data = y.data.data();
    return d;
  }
};

TEST_F(ColourFixture, ThreeFormatsMatchThePlainLoop) {
  Yuv y{10, 6, 2, pixels((size_t)2 * 10 * 6 * 3 / 2)};
  qdev::cudaStream_t stream = nullptr;
  ASSERT_EQ(qdev::cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), qdev::cudaSuccess);
  for (int has_stream = 0; has_stream <= 1; ++has_stream)
    for (int format : {CNN_PIXEL_NV12, CNN_PIXEL_NV21, CNN_PIXEL_I420}) {
      net.has_stream = has_stream;
      net.stream = has_stream ? stream : nullptr;
      cnn_lib_input_desc in = desc(y, format, CNN_INPUT_MEM_HOST), out{};
      // The host bytes are compared right after this call with no wait in between, so the copy
      // back must be complete on return, with a stream as well as without.
      ASSERT_EQ(CNN_color_convert_cuda(&net, &in, &out), kOk) << format;
      // For host input the result is handed back through the network's own host buffer, so the
      // next conversion overwrites it and it must be compared within the iteration.
      ASSERT_EQ(out.data, (void*)host_room.data());
      const std::vector<uint8_t> want = bgr_reference(y, format);
      EXPECT_EQ(std::memcmp(host_room.data(), want.data(), want.size()), 0) << format;
    }
  qdev::cudaStreamDestroy(stream);

  // Device input is read where it lies; the planes stay on the device.
  net.has_stream = 0;
  // The loop ended with has_stream at 1 and net.stream naming the stream just destroyed, so both
  // must be reset before the network is used again.
  net.stream = nullptr;
  cnn_lib_input_desc in = desc(y, CNN_PIXEL_NV12, CNN_INPUT_MEM_DEVICE), out{};
  ASSERT_EQ(CNN_color_convert_cuda(&net, &in, &out), kOk);
  const std::vector<uint8_t> want = bgr_reference(y, CNN_PIXEL_NV12);
  // Two images of 10 x 6 take 180 bytes, and the next multiple of 128 is 256. The planes start
  // there even though this input lies in y.data.
  EXPECT_EQ(out.data, (void*)(dev_room.data() + 256));  // after the input, on 128 bytes
  EXPECT_EQ(std::memcmp(out.data, want.data(), want.size()), 0);
}

TEST_F(ColourFixture, PixelValuesAtTheEdges) {
  // Neutral chroma leaves grey unchanged, and the other rows reach the clamps. For y, u and v all
  // 0, blue and red fall below 0, while green is (17334 * 128 + 8192) >> 14 = 135.
  struct Case {
    uint8_t y, u, v, b, g, r;
  } const cases[] = {
      {128, 128, 128, 128, 128, 128},
      {0, 0, 0, 0, 135, 0},
      {255, 255, 128, 255, 211, 255},
      {255, 128, 255, 255, 164, 255},
  };
  for (const Case& c : cases) {
    // A 2 x 2 image is four luma bytes and one u, v pair, so its four pixels are equal and
    // checking the first is enough.
    Yuv y{2, 2, 1, {c.y, c.y, c.y, c.y, c.u, c.v}};
    cnn_lib_input_desc in = desc(y, CNN_PIXEL_NV12, CNN_INPUT_MEM_HOST), out{};
    ASSERT_EQ(CNN_color_convert_cuda(&net, &in, &out), kOk);
    const uint8_t* o = static_cast<const uint8_t*>(out.data);
    // Each plane has 4 bytes, so offsets 0, 4 and 8 are the first pixel of blue, green and red.
    EXPECT_EQ(o[0], c.b) << (int)c.y << " " << (int)c.u << " " << (int)c.v;
    EXPECT_EQ(o[4], c.g) << (int)c.y << " " << (int)c.u << " " << (int)c.v;
    EXPECT_EQ(o[8], c.r) << (int)c.y << " " << (int)c.u << " " << (int)c.v;
  }
}

TEST_F(ColourFixture, Refusals) {
  Yuv y{4, 4, 1, pixels(24)};
  cnn_lib_input_desc out{};
  cnn_lib_input_desc in = desc(y, 5, CNN_INPUT_MEM_HOST);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CNN_color_convert_cuda(&net, &in, &out), (int32_t)0x80000003);
  EXPECT_EQ(captured(), "");                                      // unknown format: no line
  EXPECT_EQ(std::memcmp(dev_room.data(), y.data.data(), 24), 0);  // the copy ran first
  EXPECT_EQ(out.data, nullptr);

  // change is a plain function pointer, so the lambdas capture nothing and alter only the copies
  // they are given. This keeps the fixture valid from one case to the next.
  struct Case {
    const char* what;
    int32_t status;
    void (*change)(cnn_lib_input_desc&, cnn_net&);
  } const cases[] = {
      {"null data", (int32_t)0x80000002, [](cnn_lib_input_desc& d, cnn_net&) { d.data = nullptr; }},
      {"3 dims", (int32_t)0x80000003, [](cnn_lib_input_desc& d, cnn_net&) { d.ndims = 3; }},
      {"location", (int32_t)0x80000003,
       [](cnn_lib_input_desc& d, cnn_net&) { d.mem_location = 1; }},
      {"odd width", (int32_t)0x80000003, [](cnn_lib_input_desc& d, cnn_net&) { d.shape[4] = 3; }},
      {"room", (int32_t)0x80000003,
       [](cnn_lib_input_desc&, cnn_net& n) { n.yuv_device_size = 64; }},
      {"host room", (int32_t)0x80000003,
       [](cnn_lib_input_desc&, cnn_net& n) { n.yuv_host_size = 47; }},
  };
  for (const Case& c : cases) {
    cnn_lib_input_desc d = desc(y, CNN_PIXEL_NV12, CNN_INPUT_MEM_HOST);
    cnn_net n = net;
    c.change(d, n);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CNN_color_convert_cuda(&n, &d, &out), c.status) << c.what;
    const std::string log = captured();
    // Each of these refusals logs one line, in contrast to the unknown format above, which returns
    // the same 0x80000003 silently.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.what << log;
  }
  testing::internal::CaptureStdout();
  // A null descriptor on either side gives the same status as null pixel data.
  EXPECT_EQ(CNN_color_convert_cuda(&net, nullptr, &out), (int32_t)0x80000002);
  EXPECT_EQ(CNN_color_convert_cuda(&net, &in, nullptr), (int32_t)0x80000002);
  captured();
}

}  // namespace
