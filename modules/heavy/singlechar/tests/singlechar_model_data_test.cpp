// The model's travel with a saved solution, the worker pool by the host's
// running policy, and runs whose heap requests fail one by one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "testkit/alloc_hook.h"
#include "testkit/temp_name.h"
#include "modules/heavy/singlechar/tests/singlechar_rig.h"

namespace {

using sc_test::PlantedSpec;
using sc_test::Rig;
using sc_test::Scratch;

// Checks that a model survives saving and loading, that the worker pool follows the host's policy
// and that a module recovers from failed heap requests. SaveRecord owns the record that
// SaveModuleData fills and LoadModuleData reads, and gives its blocks back through the release
// function the record carries. RunText turns a run into one short text, so that a test can tell by
// the characters which model was in use. Records filled by hand leave the release function null,
// because their blobs point into buffers owned by the test.
struct SaveRecord {
  SaveRecord() : p(new SAVE_MODULE_DATA_PARAM) { memset(p.get(), 0, sizeof(*p)); }
  // The body runs before the member p is destroyed, so the record is still there to be read.
  ~SaveRecord() {
    if (p->pfnRelease != nullptr) p->pfnRelease(p->pReleaseBlock);
  }
  // The pointer leads into the record and is good only as long as this object lives. Null means
  // that no blob has the name.
  const OvModuleDataBlock* Blob(const char* name) const {
    for (int32_t k = 0; k < p->nDataNum; ++k)
      if (strcmp(p->stData[k].szName, name) == 0) return &p->stData[k];
    return nullptr;
  }
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> p;
};

// Gives the module status and the text, as in "1 22222222"; a failed run gives a word that no good
// result can equal.
std::string RunText(Rig* rig) {
  if (rig->Run() != 0) return "<failed>";
  return std::to_string(rig->OutInt("ModuStatus")) + " " + rig->OutText("StringInfo");
}

// When stat fails the zeroed struct yields time 0, so the file has to exist for a comparison to
// mean anything.
timespec ModifiedAt(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

TEST(SingleCharModelData, SaveAndRestoreRoundTrip) {
  Scratch scratch;
  const std::string model = scratch.Model(PlantedSpec());
  const zrk_test::Bytes bytes = tool_test::ScratchDir::Read(model);
  Rig a;
  ASSERT_EQ(a.Set("LoadModelPath", model), 0);
  a.SetImage(128, 64);
  ASSERT_EQ(RunText(&a), "1 22222222");

  // First save with the switch at its default: the call succeeds but leaves the model out.
  SaveRecord off;
  ASSERT_EQ(a.module->SaveModuleData(off.p.get()), 0);
  EXPECT_EQ(off.Blob("ModelBinaryData"), nullptr);  // saving is off

  ASSERT_EQ(a.Set("SaveModelDataEnable", "True"), 0);
  SaveRecord saved;
  ASSERT_EQ(a.module->SaveModuleData(saved.p.get()), 0);
  const OvModuleDataBlock* blob = saved.Blob("ModelBinaryData");
  ASSERT_NE(blob, nullptr);
  // The blob has to be the model file byte for byte, with nothing added around it.
  ASSERT_EQ(blob->nDataLen, bytes.size());
  EXPECT_EQ(memcmp(blob->pData, bytes.data(), bytes.size()), 0);
  EXPECT_NE(saved.Blob("RoiType"), nullptr);  // the base's blobs come first

  // A module elsewhere gets the bytes into its temporary folder.
  Rig b(12);
  // The other module id, 12, shows up in the name of the restored file.
  ASSERT_EQ(b.Set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(b.module->LoadModuleData(saved.p.get()), 0);
  const std::string restored = b.Get("LoadModelPath");
  EXPECT_TRUE(
      zrk_test::IsTempFileName(restored, scratch.dir.path() + "/temp/CnnSingleChar_12_", ".bin"))
      << restored;
  EXPECT_EQ(tool_test::ScratchDir::Read(restored), bytes);
  struct stat st {};
  ASSERT_EQ(stat(restored.c_str(), &st), 0);
  // Only the owner may read and write the restored model.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  b.SetImage(128, 64);
  ASSERT_EQ(RunText(&b), "1 22222222");

  // The same bytes again: the model in use stays, the file is not rewritten.
  const timespec before = ModifiedAt(restored);
  // Lets the clock move on, so that a rewritten file would show a later time.
  usleep(20000);
  ASSERT_EQ(b.module->LoadModuleData(saved.p.get()), 0);
  const timespec after = ModifiedAt(restored);
  EXPECT_EQ(before.tv_sec, after.tv_sec);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);
  // The run above took up the model and cleared the flag; it staying 0 shows that no rebuild was
  // asked for.
  EXPECT_EQ(b.module->ReloadFlag(), 0u);

  // Other bytes of the same size are a new model.
  zrk_test::CharNetSpec other = PlantedSpec();
  // Class 1 now leads, so a run with this model reads "11111111" instead of "22222222".
  other.class_probs = {0.1f, 0.8f, 0.2f};
  zrk_test::Bytes otherBytes = zrk_test::char_net_model(other);
  // Equal sizes make sure that the content, not the length, is what tells the two models apart.
  ASSERT_EQ(otherBytes.size(), bytes.size());
  SaveRecord changed;
  changed.p->bHasData = 1;
  changed.p->nDataNum = 1;
  strcpy(changed.p->stData[0].szName, "ModelBinaryData");
  changed.p->stData[0].pData = otherBytes.data();
  changed.p->stData[0].nDataLen = static_cast<uint32_t>(otherBytes.size());
  ASSERT_EQ(b.module->LoadModuleData(changed.p.get()), 0);
  EXPECT_EQ(b.module->ReloadFlag(), 1u);
  EXPECT_EQ(RunText(&b), "1 11111111");

  // Saving off: a solution's blob is not looked at. The saved record turns
  // saving on by its parameters; without them it stays off.
  const OvParamValueList& list = saved.p->stParamList;
  ASSERT_GT(list.nNum, 0);
  EXPECT_STREQ(list.stParam[list.nNum - 1].szName, "SaveModelDataEnable");
  EXPECT_STREQ(list.stParam[list.nNum - 1].szValue, "True");
  // Without this the base would apply the saved "True" before the model is looked for, and c would
  // restore it.
  saved.p->stParamList.nNum = 0;
  Rig c(13);
  ASSERT_EQ(c.module->LoadModuleData(saved.p.get()), 0);
  EXPECT_EQ(c.Get("LoadModelPath"), "");
  EXPECT_EQ(c.module->LoadModuleData(nullptr), (int32_t)0xE0000001);
  EXPECT_EQ(c.module->SaveModuleData(nullptr), (int32_t)0xE0000001);
}

// Setting the path succeeds while the file exists; saving later fails with 0xE0000201, so saving
// still depends on the file.
TEST(SingleCharModelData, SavingAModelWhoseFileIsGoneAddsNoBlob) {
  Scratch scratch;
  const std::string model = scratch.Model(PlantedSpec(), "gone.bin");
  Rig a;
  ASSERT_EQ(a.Set("LoadModelPath", model), 0);
  ASSERT_EQ(a.Set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(unlink(model.c_str()), 0);
  SaveRecord saved;
  EXPECT_EQ(a.module->SaveModuleData(saved.p.get()), (int32_t)0xE0000201);
  EXPECT_EQ(saved.Blob("ModelBinaryData"), nullptr);
}

// Loads records made by hand, each into a new module, and checks status, path and reload flag
// together.
TEST(SingleCharModelData, RestoreEdgeCases) {
  Scratch scratch;
  const zrk_test::Bytes bytes = zrk_test::char_net_model(PlantedSpec());
  struct Case {
    const char* name;
    const char* blobName;
    bool empty;
    const char* tempDir;  // null: the scratch folder
    int32_t status;
    bool restored;
  };
  const Case cases[] = {
      {"restored", "ModelBinaryData", false, nullptr, 0, true},
      {"other name", "OtherData", false, nullptr, 0, false},
      {"empty blob", "ModelBinaryData", true, nullptr, 0, false},
      {"folder cannot be made", "ModelBinaryData", false, "/proc/no/such/dir",
       (int32_t)0xE0000200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder has to be set before the rig is made and is put back right after, so the module
    // takes it up at creation and the next case starts from the scratch folder.
    if (c.tempDir != nullptr) sc_test::UseTempDir(c.tempDir);
    Rig r(21);
    sc_test::UseTempDir(scratch.dir.path() + "/temp");
    ASSERT_EQ(r.Set("SaveModelDataEnable", "True"), 0);
    SaveRecord rec;
    rec.p->bHasData = 1;
    rec.p->nDataNum = 1;
    strcpy(rec.p->stData[0].szName, c.blobName);
    rec.p->stData[0].pData = c.empty ? nullptr : const_cast<uint8_t*>(bytes.data());
    rec.p->stData[0].nDataLen = c.empty ? 0 : static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(r.module->LoadModuleData(rec.p.get()), c.status);
    EXPECT_EQ(!r.Get("LoadModelPath").empty(), c.restored);
    // The flag rises only with a restored model; the other cases leave nothing to rebuild.
    EXPECT_EQ(r.module->ReloadFlag(), c.restored ? 1u : 0u);
  }
}

// Changes the policy between runs of one module. Only mode 2 uses the thread number: {0, 4} and
// {1, 4} give one worker, {2, 3} gives three.
TEST(SingleCharPool, RunningPolicyBetweenRuns) {
  Scratch scratch;
  Rig rig;
  ASSERT_EQ(rig.Set("LoadModelPath", scratch.Model(PlantedSpec())), 0);
  rig.SetImage(128, 64);
  const singlechar::SingleCharModuBuf& b = rig.module->ModuBuf();
  struct Step {
    int32_t mode, threads;
    uint32_t workers;
  };
  // The repeated {2, 3} and the closing change from {1, 4} to {2, 1} keep the worker count, so
  // they reach the check that the instance stays.
  const Step steps[] = {{0, 4, 1}, {2, 3, 3}, {2, 3, 3}, {2, 2, 2}, {1, 4, 1}, {2, 1, 1}};
  ZRKCNN_CHAR_DETECT* last = nullptr;
  uint32_t lastWorkers = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.mode) + "/" + std::to_string(s.threads));
    OvRunningPolicy policy{};
    policy.nMode = s.mode;
    policy.nThreadNum = s.threads;
    OvHost_SetRunningPolicy(rig.handle, &policy);
    ASSERT_EQ(RunText(&rig), "1 22222222");
    EXPECT_EQ(rig.module->WorkerCount(), s.workers);
    // A single worker runs without a pool.
    EXPECT_EQ(b.hPool != nullptr, s.workers > 1);
    // Nothing is compared after a change of count, as a new instance may well be given the old
    // address.
    if (s.workers == lastWorkers) {
      EXPECT_EQ(b.alg_handle, last);  // the same pool keeps the instance
    }
    last = b.alg_handle;
    lastWorkers = s.workers;
  }
}

// Lets the nth heap request fail for nth = 1, 2, 3 and so on until a pass needs fewer than nth,
// and expects a good run after each failure.
TEST(SingleCharAllocation, EveryHeapRequestFailingInTurn) {
  Scratch scratch;
  const std::string model = scratch.Model(PlantedSpec());
  OvRunningPolicy policy{};
  policy.nMode = 2;
  policy.nThreadNum = 2;
  // Model load and first run, then a run on a new size with a new model
  // and a new pool.
  for (int phase = 0; phase < 2; ++phase) {
    int32_t fired = 0;
    for (int32_t nth = 1; nth < 200; ++nth) {
      // A new rig for each nth gives the requests the same starting state.
      Rig rig;
      rig.SetImage(128, 64);
      // This set-up runs before the hook is armed, so only the change of model, size and pool
      // meets the failure.
      if (phase == 1) {
        ASSERT_EQ(rig.Set("LoadModelPath", model), 0);
        ASSERT_EQ(RunText(&rig), "1 22222222");
        rig.SetImage(150, 70);
        OvHost_SetRunningPolicy(rig.handle, &policy);
      }
      AllocHook_Arm(nth);
      const int32_t load = rig.Set("LoadModelPath", model);
      const int32_t run = load == 0 ? rig.Run() : load;
      const bool hit = AllocHook_Fired();
      // Disarmed before the expectations, which may ask for memory themselves.
      AllocHook_Disarm();
      // The hook never fired, so the earlier passes have covered the requests of this phase one by
      // one.
      if (!hit) {
        EXPECT_EQ(run, 0);
        break;
      }
      ++fired;
      SCOPED_TRACE(nth);
      EXPECT_NE(run, 0);
      // If the load went through and only the run failed, the model is still set and a second run
      // must do without a new path.
      if (load != 0) {
        ASSERT_EQ(rig.Set("LoadModelPath", model), 0);
      }
      // The next run is a good one.
      EXPECT_EQ(RunText(&rig), "1 22222222");
    }
    // Keeps the test from passing when the hook hardly ever fires.
    EXPECT_GE(fired, 4) << phase;
  }
}

}  // namespace
