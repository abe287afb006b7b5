// Hyper-parameters whose sizes or window positions would leave 32 bits are
// refused when the model is sized and created, through both interfaces, so
// that neither instance sizing nor a run ever computes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interface_rig.h"
#include "libcnn/interface/cnn_lib_interface.h"
#include "testkit/cnn_range_models.h"

namespace cnn_iface_test {
namespace {

constexpr int32_t kModel = (int32_t)0x80000031;

TEST(ModelRanges, OutOfRangeHyperParametersAreRefusedAtModelCreation) {
  for (const zrk_test::NamedCnnModel& c : zrk_test::cnn_range_models()) {
    SCOPED_TRACE(c.name);
    const Bytes file = stored(c.model, Form::plain);
    // Sizing may pass (a layer's record size need not read its text);
    // creation reads every hyper-parameter and refuses.
    const int32_t want = c.in_range ? 1 : kModel;
    ZnannRun zn;
    EXPECT_EQ(zn.open(file), want);
    CnnLibRun cl;
    EXPECT_EQ(cl.open(file), want);
    if (!c.in_range) continue;
    // The neighbours in range still make an instance.
    EXPECT_EQ(zn.create(create_param({f32_desc(c.model.input_shapes[0][1],
                                                c.model.input_shapes[0][2],
                                                c.model.input_shapes[0][3], nullptr)})),
              1);
  }
}

}  // namespace
}  // namespace cnn_iface_test
