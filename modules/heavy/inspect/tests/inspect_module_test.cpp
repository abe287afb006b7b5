// The inspection module: run road, sizes, input states, model types,
// parameters, the model's travel with a solution, the pool, failing heap
// requests and a run in ovhost.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "modules/heavy/inspect/tests/inspect_rig.h"
#include "testkit/alloc_hook.h"
#include "testkit/module_library_check.h"
#include "testkit/ovhost_run.h"
#include "testkit/temp_name.h"

namespace {

using inspect_test::NetSpec;
using inspect_test::Rig;
using inspect_test::Scratch;

// A module ready to run: the members are built before the constructor body, so the scratch
// directory and its temp path exist before the module does. The order of the two members also
// makes the rig go first at destruction, while the model file is still there.
struct Loaded {
  explicit Loaded(const NetSpec& spec = NetSpec()) {
    EXPECT_EQ(rig.Set("LoadModelPath", scratch.Model(spec)), 0);
    rig.SetImage(96, 80);
  }
  Scratch scratch;
  Rig rig;
};

// An empty image gives 0 instead of a division by zero, so the checks for a mean above 240 fail
// when no residual came out.
double Mean(const std::vector<uint8_t>& v) {
  double s = 0;
  for (uint8_t b : v) s += b;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

TEST(InspectModule, IdentityNetGivesAResidualNearFullSimilarity) {
  Loaded t;
  ASSERT_EQ(t.rig.Run(), 0);
  EXPECT_EQ(t.rig.OutInt("ModuStatus"), 1);
  EXPECT_EQ(t.rig.OutInt("ResidualImageWidth"), 96);
  EXPECT_EQ(t.rig.OutInt("ResidualImageHeight"), 80);
  EXPECT_EQ(t.rig.OutInt("ResidualImagePixelFormat"), 0x1080001);
  const std::vector<uint8_t> r = t.rig.Residual();
  ASSERT_EQ(r.size(), 96u * 80u);
  EXPECT_GT(Mean(r), 240.0);
  // A net that rebuilds a flat grey finds the ramp unlike it.
  NetSpec flat;
  // This net ignores the input, so the same ramp that scored above 240 on average has to score
  // clearly lower; together the two bounds show that the residual follows the net's output.
  flat.identity = false;
  Loaded u(flat);
  ASSERT_EQ(u.rig.Run(), 0);
  EXPECT_LT(Mean(u.rig.Residual()), 200.0);
}

TEST(InspectModule, ImageSizes) {
  struct Case {
    int32_t w, h, status;
  };
  // Both sides of the limit are tried on each axis separately: 32 is accepted and 31 refused for
  // width and for height. 33 x 200 adds an odd width and a tall shape.
  const Case cases[] = {{32, 32, 0}, {31, 32, (int32_t)0xE0000502}, {32, 31, (int32_t)0xE0000502},
                        {33, 200, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Loaded t;
    t.rig.SetImage(c.w, c.h);
    EXPECT_EQ(t.rig.Run(), c.status);
    EXPECT_EQ(t.rig.OutInt("ModuStatus"), c.status == 0 ? 1 : -12345);
    // A refused size has to yield no image at all, an accepted one a byte for each pixel: 33 x 200
    // gives 6600. The cast comes first so that the product is formed as size_t.
    EXPECT_EQ(t.rig.Residual().size(), c.status == 0 ? static_cast<size_t>(c.w) * c.h : 0u);
  }
}

TEST(InspectModule, EitherInputStateZeroWritesStatusZeroAndNoImage) {
  // Pass 0 clears the image state and keeps the ROI state at 1, pass 1 does the reverse, so each
  // state is shown to stop the run by itself.
  for (int missing = 0; missing < 2; ++missing) {
    Loaded t;
    _ALGORITHM_BASE_MODU_INPUT in;
    in.stImage.format = 1;
    in.stImage.width = 96;
    in.stImage.height = 80;
    in.nImageInputStatus = missing == 0 ? 0 : 1;
    in.nROIInputStatus = missing == 0 ? 1 : 0;
    OvHost_ClearOutput(t.rig.output);
    EXPECT_EQ(t.rig.module->Process(t.rig.input, t.rig.output, &in), 0);
    EXPECT_EQ(t.rig.OutInt("ModuStatus"), 0);
    EXPECT_TRUE(t.rig.Residual().empty());
    // The same input just returned 0, so this error comes from the null handle alone: the
    // arguments are checked before the input states count.
    EXPECT_EQ(t.rig.module->Process(nullptr, t.rig.output, &in), (int32_t)0xE0000001);
  }
}

TEST(InspectModule, ModelTypesAndMissingModel) {
  struct Case {
    int32_t subtype, status;
  };
  // The types 6 and 0x60001 run, the others do not. 0x60002 differs from an accepted value only in
  // its low part, so matching the high part is not enough. Loaded expects the path to be accepted
  // for each of them, which places the refusal in the run and not in setting the path.
  const Case cases[] = {{6, 0}, {0x60001, 0}, {2, 0x1000002A}, {0x40002, 0x1000002A},
                        {0x60002, 0x1000002A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    NetSpec spec;
    spec.subtype = c.subtype;
    Loaded t(spec);
    EXPECT_EQ(t.rig.Run(), c.status);
  }
  Rig rig;
  rig.SetImage(96, 80);
  EXPECT_EQ(rig.Run(), (int32_t)0xE0001101);
  Loaded t;
  ASSERT_EQ(t.rig.Run(), 0);
  // The run before this has already built a model, so the empty path has to make the module drop
  // that too; the next run then ends like one that never had a model.
  ASSERT_EQ(t.rig.Set("LoadModelPath", ""), 0);
  EXPECT_EQ(t.rig.Run(), (int32_t)0xE0001101);
}

TEST(InspectModule, Parameters) {
  Scratch scratch;
  Rig rig;
  char buf[16];
  // A known fill makes it visible that the version query leaves the whole buffer alone.
  memset(buf, 'q', sizeof(buf));
  uint32_t len = 0;
  EXPECT_EQ(rig.module->GetParam("AlogrithmVersion", buf, sizeof(buf), &len), 0);
  EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(16, 'q'));  // nothing written
  EXPECT_EQ(rig.Set("AlogrithmVersion", "1"), (int32_t)0xE0000007);
  EXPECT_EQ(rig.module->GetParam("SaveModelDataEnable", buf, sizeof(buf), &len), 0);
  EXPECT_STREQ(buf, "False");
  ASSERT_EQ(rig.Set("SaveModelDataEnable", "true"), 0);
  EXPECT_EQ(rig.module->GetParam("SaveModelDataEnable", buf, sizeof(buf), &len), 0);
  EXPECT_STREQ(buf, "True");
  EXPECT_EQ(rig.Set("Unknown", "1"), (int32_t)0xE000030D);
  EXPECT_EQ(rig.module->SetParam(nullptr, "x", 1), (int32_t)0xE0000001);
  EXPECT_EQ(rig.module->GetParam("LoadModelPath", nullptr, 4, &len), (int32_t)0xE0000001);

  const std::string model = scratch.Model(NetSpec());
  ASSERT_EQ(rig.Set("LoadModelPath", model), 0);
  std::vector<char> path(model.size() + 1);
  // One byte short: model.size() leaves no room for the terminator, and the call must refuse
  // instead of cutting the path. The next call offers size + 1 bytes and succeeds.
  EXPECT_EQ(rig.module->GetParam("LoadModelPath", path.data(), (int32_t)model.size(), &len),
            (int32_t)0xE0000001);
  EXPECT_EQ(rig.module->GetParam("LoadModelPath", path.data(), (int32_t)path.size(), &len), 0);
  EXPECT_EQ(std::string(path.data()), model);
  const uint32_t size = rig.module->ModelSize();
  // With the slash this is 780 characters, the longest length allowed, so the value gets as far as
  // the file and fails to open. The next value has 781 and is refused for its length before any
  // file is touched.
  EXPECT_EQ(rig.Set("LoadModelPath", "/" + std::string(779, 'a')), (int32_t)0xE0000201);
  EXPECT_EQ(rig.Set("LoadModelPath", "/" + std::string(780, 'a')), (int32_t)0xE0000001);
  EXPECT_EQ(rig.Set("LoadModelPath", scratch.dir.Write("empty.bin", {})), (int32_t)0xE0000204);
  EXPECT_EQ(rig.module->ModelSize(), size);  // the refusals keep the model
}

TEST(InspectModule, ModelSaveAndRestore) {
  Scratch scratch;
  const std::string model = scratch.Model(NetSpec());
  Rig a;
  ASSERT_EQ(a.Set("LoadModelPath", model), 0);
  ASSERT_EQ(a.Set("SaveModelDataEnable", "True"), 0);
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> rec(new SAVE_MODULE_DATA_PARAM);
  // The record starts as zeros, so nDataNum counts from 0 and pfnRelease is null unless the save
  // sets it.
  memset(rec.get(), 0, sizeof(*rec));
  ASSERT_EQ(a.module->SaveModuleData(rec.get()), 0);
  const OvModuleDataBlock* blob = nullptr;
  // The block is looked up by name, not by position, because the base module's step works on the
  // same record.
  for (int32_t k = 0; k < rec->nDataNum; ++k)
    if (strcmp(rec->stData[k].szName, "ModelBinaryData") == 0) blob = &rec->stData[k];
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(blob->pData),
                                 static_cast<uint8_t*>(blob->pData) + blob->nDataLen),
            tool_test::ScratchDir::Read(model));
  Rig b(9);
  // Loading ignores the blob while saving is off, so the second module needs the flag as well. It
  // has no path yet, so the bytes are written to a new temp file, whose name carries its id 9 and
  // not the first module's path.
  ASSERT_EQ(b.Set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(b.module->LoadModuleData(rec.get()), 0);
  char path[800];
  uint32_t len = 0;
  ASSERT_EQ(b.module->GetParam("LoadModelPath", path, sizeof(path), &len), 0);
  EXPECT_TRUE(zrk_test::IsTempFileName(path, scratch.dir.path() + "/temp/CnnInspect_9_", ".bin"))
      << path;
  b.SetImage(64, 48);
  ASSERT_EQ(b.Run(), 0);
  EXPECT_EQ(b.OutInt("ModuStatus"), 1);
  // The release comes last because the blob pointer and the restore both read the record's data.
  if (rec->pfnRelease != nullptr) rec->pfnRelease(rec->pReleaseBlock);
}

TEST(InspectModule, PolicyChangeBetweenRuns) {
  Loaded t;
  // Each step is a mode and a thread count. Mode 0 with 4 gives one worker and no pool; mode 2
  // with 3 gives a pool of 3, asked for twice to cover the unchanged case; mode 1 takes the pool
  // away, and mode 2 with 2 builds a smaller one.
  const int32_t steps[][2] = {{0, 4}, {2, 3}, {2, 3}, {1, 3}, {2, 2}};
  for (const auto& s : steps) {
    OvRunningPolicy policy{};
    policy.nMode = s[0];
    policy.nThreadNum = s[1];
    OvHost_SetRunningPolicy(t.rig.handle, &policy);
    ASSERT_EQ(t.rig.Run(), 0);
    const uint32_t want = s[0] == 2 ? static_cast<uint32_t>(s[1]) : 1u;
    EXPECT_EQ(t.rig.module->WorkerCount(), want);
    EXPECT_EQ(t.rig.module->ModuBuf().hPool != nullptr, want > 1);
    EXPECT_GT(Mean(t.rig.Residual()), 240.0);
  }
}

TEST(InspectModule, EveryHeapRequestFailingInTurn) {
  Scratch scratch;
  const std::string model = scratch.Model(NetSpec());
  OvRunningPolicy policy{};
  policy.nMode = 2;
  policy.nThreadNum = 2;
  for (int phase = 0; phase < 2; ++phase) {
    int32_t fired = 0;
    for (int32_t nth = 1; nth < 200; ++nth) {
      Rig rig;
      rig.SetImage(96, 80);
      // Phase 0 fails requests in a fresh module. Phase 1 starts from one that has already run,
      // then changes the image size and the thread count, so the failures fall into replacing what
      // exists.
      if (phase == 1) {
        ASSERT_EQ(rig.Set("LoadModelPath", model), 0);
        ASSERT_EQ(rig.Run(), 0);
        rig.SetImage(64, 48);
        OvHost_SetRunningPolicy(rig.handle, &policy);
      }
      // Arming after the setup counts only the requests made by this load and run.
      AllocHook_Arm(nth);
      const int32_t load = rig.Set("LoadModelPath", model);
      const int32_t run = load == 0 ? rig.Run() : load;
      const bool hit = AllocHook_Fired();
      AllocHook_Disarm();
      // When the hook did not fire, nth is beyond the last request, so the sequence must have
      // succeeded and the phase is complete.
      if (!hit) {
        EXPECT_EQ(run, 0);
        break;
      }
      ++fired;
      SCOPED_TRACE(nth);
      EXPECT_NE(run, 0);
      // A failed load needs the path set again; after a failed run the module has to recover by
      // simply running once more.
      if (load != 0) {
        ASSERT_EQ(rig.Set("LoadModelPath", model), 0);
      }
      ASSERT_EQ(rig.Run(), 0);
      EXPECT_EQ(rig.OutInt("ModuStatus"), 1);
    }
    // Without a lower bound the phase would also pass if the hook never fired.
    EXPECT_GE(fired, 3) << phase;
  }
}

TEST(InspectModuleOvHost, RunsOnASamplePhotograph) {
  bool created = false;
  EXPECT_EQ(light_test::CreateThroughExports(INSPECT_MODULE_LIB, &created), 0);
  EXPECT_TRUE(created);
  tool_test::ScratchDir dir;
  const std::string model = dir.Write("net.bin", inspect_test::InspectNet(NetSpec()));
  const std::string image =
      std::string(ZRK_SOURCE_DIR) + "/codereader/tests/samples/blur/code128/000.png";
  const light_test::HostRun r = light_test::RunOvHost(
      std::string("--module ") + INSPECT_MODULE_LIB + " --image " + image + " --temp-dir " +
      dir.path() + " --out-dir " + dir.path() + " --param LoadModelPath=" + model);
  ASSERT_EQ(r.exit_code, 0) << r.json;
  using namespace zrk_test;
  const Json d = light_test::ParseReport(r.json);
  const Json& o = d["outputs"];
  // Joining the status and the outputs into one line shows all of them when any differs; the
  // residual's size is 228 x 75.
  EXPECT_EQ(PyLine({PyStr(d["status"]), PyRepr(o["ModuStatus"]["values"]),
                    PyRepr(o["ResidualImageWidth"]["values"]),
                    PyRepr(o["ResidualImageHeight"]["values"])}),
            "0 [1] [228] [75]");
}

TEST(InspectModuleOvHost, GpuTwinNeedsADevice) {
  if (std::string(INSPECT_MODULE_GPU_LIB).empty()) {
    GTEST_SKIP() << "GPU twin not built (CPU-only build)";
  }
  light_test::ExpectGpuTwinNeedsDevice(INSPECT_MODULE_GPU_LIB);
}

}  // namespace
