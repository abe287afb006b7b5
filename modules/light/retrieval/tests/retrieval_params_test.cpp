// The retrieval module's parameters, file paths, register images, gallery
// command refusals and solution data, without running the tool.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/retrieval/tests/retrieval_test_util.h"
#include "testkit/temp_name.h"

namespace {

// A temporary folder for one test. mkdtemp replaces the X's of the pattern in place, so the
// pattern must be a writable array and not a string literal pointer. The destructor removes the
// folder with whatever the test left in it.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/retrieval_module_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // The negation uses the result of system(), which a plain cast to void does not do for GCC's
  // unused-result warning.
  ~Scratch() { (void)!system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned. Zero bytes inside the string are written too.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

// An existing file whose path has exactly `length` characters.
std::string PathOfLength(const Scratch& dir, size_t length) {
  std::string path = dir.path();
  // Folder names are kept to 199 characters, below the usual limit of 255 for one name. Each round
  // takes 200 from a remainder of at least 202, so at least 2 stay for the slash and one character
  // of the file name. From a 28-character folder to 779, the remainder goes 751, 551, 351, 151.
  // The length asked for must be greater than the folder's own, or the unsigned subtraction wraps.
  while (length - path.size() > 201) {
    path += "/" + std::string(199, 'd');
    // The result is ignored because a second call for a similar length finds the same folders
    // already there.
    mkdir(path.c_str(), 0700);
  }
  path += "/" + std::string(length - path.size() - 1, 'f');
  std::ofstream(path) << "x";
  EXPECT_EQ(path.size(), length);
  return path;
}

TEST(RetrievalParams, TextParametersFollowTheirRules) {
  struct Case {
    const char* name;
    const char* value;
    int32_t status;
    const char* read_back;  // nullptr: not read
  } cases[] = {
      {"AlogrithmVersion", "1.0", MODU_ERR_SET_PARAM, nullptr},
      {"SaveModelDataEnable", "False", 0, "False"},
      {"SaveModelDataEnable", "false", 0, "True"},
      {"SaveModelDataEnable", "FALSE", 0, "True"},
      {"SaveModelDataEnable", "", 0, "True"},
      {"SaveModelDataEnable", "True", 0, "True"},
      {"TopClsK", "3", 0, "3"},
      {"TopClsK", "not a number", 0, "not a number"},  // the tool judges it at the run
      {"MinSimilarity", "0.25", 0, "0.25"},
  };
  // One module takes the rows in order. "False" is stored first, so reading "True" after "false"
  // shows that another spelling switches saving on and is not merely ignored.
  RetrievalRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(rig.set(c.name, c.value), c.status);
    if (c.read_back != nullptr) {
      EXPECT_EQ(rig.get(c.name), c.read_back);
    }
  }
  // The refused set left no text behind, and reading the name back still succeeds, with an empty
  // answer.
  EXPECT_EQ(rig.get("AlogrithmVersion"), "");
}

TEST(RetrievalParams, RunParametersReadBeforeASetAreRefused) {
  RetrievalRig rig;
  // The rig turns a failed GetParam into its status in hex between angle brackets, so this expects
  // a refusal and not a stored text.
  EXPECT_EQ(rig.get("MinSimilarity"), "<e0000001>");
  EXPECT_EQ(rig.get("TopClsK"), "<e0000001>");
}

TEST(RetrievalParams, NullArgumentsAreRefused) {
  RetrievalRig rig;
  char buf[16];
  uint32_t len = 0;
  // These calls go to the module directly, since the rig's own set and get build their arguments
  // and cannot pass a null pointer.
  EXPECT_EQ(rig->SetParam(nullptr, "x", 1), MODU_ERR_ARG);
  EXPECT_EQ(rig->SetParam("TopClsK", nullptr, 1), MODU_ERR_ARG);
  EXPECT_EQ(rig->GetParam(nullptr, buf, 16, &len), MODU_ERR_ARG);
  EXPECT_EQ(rig->GetParam("TopClsK", nullptr, 16, &len), MODU_ERR_ARG);
  EXPECT_EQ(rig->GetParam("TopClsK", buf, 16, nullptr), MODU_ERR_ARG);
}

// Answers that do not fit are refused and leave the buffer untouched.
TEST(RetrievalParams, AnswersTooLargeForTheBufferWriteNothing) {
  RetrievalRig rig;
  ASSERT_EQ(rig.set("SaveModelDataEnable", "False"), 0);
  ASSERT_EQ(rig.set("TopClsK", "10"), 0);
  // Twenty bytes go in but the answer is the first 16, as the comparison after the loop shows. The
  // values 1 to 20 differ from each other and from the fill, so a shifted copy would show.
  std::vector<uint8_t> roi(20);
  for (size_t i = 0; i < roi.size(); ++i) roi[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(rig.set_bytes("SetRegisterROIData", roi), 0);
  struct Case {
    const char* name;
    // A text answer needs its characters and a terminator: "False" takes 6, "10" takes 3, an empty
    // label 1. The ROI answer is raw bytes and needs exactly 16.
    int32_t fits;  // smallest buffer that holds the answer
    int32_t refusal;
  } cases[] = {
      {"SaveModelDataEnable", 6, MODU_ERR_BUFFER},
      {"TopClsK", 3, MODU_ERR_BUFFER},
      {"GetRegisterROIData", 16, MODU_ERR_BUFFER},
      {"GetQueriedLabel", 1, MODU_ERR_BUFFER},
      {"GetCurClassNum", 2, MODU_ERR_BUFFER},
      {"LoadModelPath", 1, MODU_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fill of '#' makes even a single written terminator visible. The refusal is checked first,
    // on the untouched buffer, and then the exact size must succeed, which pins the limit from
    // both sides.
    std::vector<char> buf(64, '#');
    uint32_t len = 99;
    EXPECT_EQ(rig->GetParam(c.name, buf.data(), c.fits - 1, &len), c.refusal);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(64, '#'));
    EXPECT_EQ(rig->GetParam(c.name, buf.data(), c.fits, &len), 0);
  }
  std::vector<char> buf(64, 0);
  uint32_t len = 0;
  ASSERT_EQ(rig->GetParam("GetRegisterROIData", buf.data(), 64, &len), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 16),
            std::vector<uint8_t>(roi.begin(), roi.begin() + 16));
  // 160 bytes are taken and 161 refused. The different fill values tell which message is stored:
  // the 7 read below shows that the refused one left the earlier data in place.
  EXPECT_EQ(rig.set_bytes("SetRegisterROIData", std::vector<uint8_t>(160, 7)), 0);
  EXPECT_EQ(rig.set_bytes("SetRegisterROIData", std::vector<uint8_t>(161, 9)), MODU_ERR_ARG);
  ASSERT_EQ(rig->GetParam("GetRegisterROIData", buf.data(), 64, &len), 0);
  EXPECT_EQ(buf[0], 7);
}

TEST(RetrievalParams, ModelAndGalleryPathsFollowThePathRule) {
  Scratch dir;
  for (const char* name : {"LoadModelPath", "LoadGalleryFilePath"}) {
    SCOPED_TRACE(name);
    RetrievalRig rig;
    // The fifth letter tells the two names apart: 'M' in LoadModelPath, 'G' in
    // LoadGalleryFilePath.
    const bool model = name[4] == 'M';
    // The first of the pair is the flag for the tool used by runs, the second the flag for the
    // gallery manager. A newly accepted path raises both, because each object loads the file for
    // itself.
    auto flags = [&] {
      return model ? std::make_pair(rig->model_changed(), rig->mgr_model_changed())
                   : std::make_pair(rig->gallery_changed(), rig->mgr_gallery_changed());
    };
    const std::string longest = PathOfLength(dir, 779);
    EXPECT_EQ(rig.set(name, longest), 0);
    EXPECT_EQ(rig.get(name), longest);
    EXPECT_EQ(flags(), std::make_pair(1u, 1u));
    // A path of 779 characters needs 780 bytes with its terminator, so a buffer of 779 is one
    // short.
    EXPECT_EQ(rig.get(name, 779), "<e0000001>");

    // One character more is refused and changes nothing.
    const std::string too_long = PathOfLength(dir, 780);
    EXPECT_EQ(rig.set(name, too_long), MODU_ERR_ARG);
    EXPECT_EQ(rig.get(name), longest);
    EXPECT_EQ(flags(), std::make_pair(1u, 1u));

    // A missing file keeps the path and drops both pending flags.
    EXPECT_EQ(rig.set(name, dir.path() + "/missing.bin"), MODU_ERR_NO_MODEL);
    EXPECT_EQ(rig.get(name), longest);
    EXPECT_EQ(flags(), std::make_pair(0u, 0u));

    // A relative path is kept as given.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    dir.write("rel.bin", "m");
    EXPECT_EQ(rig.set(name, "rel.bin"), 0);
    EXPECT_EQ(rig.get(name), "rel.bin");
    // The working folder belongs to the whole process. Leaving the scratch folder here keeps later
    // tests from starting in a folder that has been deleted.
    EXPECT_EQ(chdir("/"), 0);

    // An empty value is accepted, unlike a missing file: it clears the stored path and leaves
    // neither load pending.
    EXPECT_EQ(rig.set(name, ""), 0);
    EXPECT_EQ(rig.get(name), "");
    EXPECT_EQ(flags(), std::make_pair(0u, 0u));
  }
}

TEST(RetrievalParams, RegisterImagesAreCheckedAgainstTheValue) {
  RetrievalRig rig;
  // Both pictures take 48 bytes, 4 x 4 x 3 and 8 x 2 x 3, so the total size cannot tell them
  // apart. The pitches of 12 and 24 and the fill values 1 and 2 do.
  const RegisterPicture a{4, 4, std::vector<uint8_t>(48, 1)};
  const RegisterPicture b{8, 2, std::vector<uint8_t>(48, 2)};
  ASSERT_EQ(rig.set_bytes("SetRegisterImage", RegisterMessage({a, b})), 0);
  ASSERT_EQ(rig->register_num(), 2);
  for (int i = 0; i < 2; ++i) {
    const RegisterImageData& r = rig->register_image(i);
    EXPECT_EQ(r.nPixelType, 201);
    EXPECT_EQ(r.nPitch * r.nHeight, 48);
    // Byte 47 is the last one, so this also shows that the second image was read from the right
    // place in the message.
    EXPECT_EQ(r.pBuffer[47], i + 1);
  }
  EXPECT_EQ(rig->register_image(0).nPitch, 12);
  EXPECT_EQ(rig->register_image(1).nPitch, 24);

  std::vector<uint8_t> short_pixels = RegisterMessage({a, b});
  short_pixels.pop_back();
  // 65536 x 65536 x 3 is a multiple of 2^32. Worked out in 32 bits it would be 0 and seem to fit
  // into the value, so this row needs a size check that does not wrap.
  std::vector<uint8_t> huge = RegisterMessage({{65536, 65536, {}}}, 1);
  const struct Case {
    const char* what;
    std::vector<uint8_t> value;
  } refused[] = {
      {"no count", {1, 0}},
      {"none", RegisterMessage({}, 0)},
      {"eleven", RegisterMessage(std::vector<RegisterPicture>(11, a))},
      {"fewer images than counted", RegisterMessage({a}, 2)},
      {"last pixel missing", short_pixels},
      {"size far beyond the value", huge},
      {"zero width", RegisterMessage({{0, 4, {}}})},
      {"negative height", RegisterMessage({{4, -4, {}}})},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // Two good images are stored again before each bad value, so the null buffer found afterwards
    // comes from that refusal and not from an earlier row.
    ASSERT_EQ(rig.set_bytes("SetRegisterImage", RegisterMessage({a, b})), 0);
    EXPECT_EQ(rig.set_bytes("SetRegisterImage", c.value), MODU_ERR_ARG);
    // The previous images are gone; the count stays.
    EXPECT_EQ(rig->register_num(), 2);
    EXPECT_EQ(rig->register_image(1).pBuffer, nullptr);
  }
}

TEST(RetrievalParams, GalleryCommandsWithoutWhatTheyNeedAreRefused) {
  Scratch dir;
  RetrievalRig rig;
  EXPECT_EQ(rig.set("GalleryDelete", "a"), MODU_ERR_MODEL_ARG);
  EXPECT_EQ(rig.set("SaveGalleryFile", dir.path() + "/g.gall"), MODU_ERR_MODEL_ARG);
  EXPECT_EQ(rig.set("SaveAsGalleryFile", dir.path() + "/g.gall"), MODU_ERR_MODEL_ARG);
  // Without a model path, registering reports the missing model, while deleting and saving above
  // report a different code.
  EXPECT_EQ(rig.set("GalleryRegister", "a"), MODU_ERR_NO_MODEL);
  EXPECT_EQ(rig.set("QueryClassInfoById", "abc"), MODU_ERR_ARG);
  EXPECT_EQ(rig.set("QueryClassInfoById", "-2"), MODU_ERR_ARG);
  // The refusals come before a manager is created, and no sample objects are left behind.
  EXPECT_FALSE(rig->has_manager());
  EXPECT_EQ(rig->sample_objects(), 0u);

  // Images freed by a refused message are not registered.
  ASSERT_EQ(rig.set("LoadModelPath", dir.write("m.bin", "model")), 0);
  ASSERT_EQ(rig.set_bytes("SetRegisterImage", RegisterMessage({{2, 2, std::vector<uint8_t>(12)}})),
            0);
  // A count of zero is refused, but the image stored just before is freed. The count stays at 1,
  // as the register image test shows, so GalleryRegister has to look at more than the count.
  ASSERT_EQ(rig.set_bytes("SetRegisterImage", RegisterMessage({}, 0)), MODU_ERR_ARG);
  EXPECT_EQ(rig.set("GalleryRegister", "a"), MODU_ERR_ARG);
  EXPECT_FALSE(rig->has_manager());
}

// The save record as the host hands it, released by the routine the
// module stored in it.
struct SaveRecord {
  SAVE_MODULE_DATA_PARAM rec{};
  ~SaveRecord() {
    // The release pointer stays null when no save filled the record, for example when a test stops
    // early.
    if (rec.pfnRelease != nullptr) rec.pfnRelease(rec.pReleaseBlock);
  }
  std::string block(const char* name) const {
    for (int32_t k = 0; k < rec.nDataNum; ++k)
      if (strcmp(rec.stData[k].szName, name) == 0)
        return std::string(static_cast<const char*>(rec.stData[k].pData), rec.stData[k].nDataLen);
    return "<none>";
  }
};

TEST(RetrievalParams, SolutionKeepsModelAndGallery) {
  Scratch dir;
  // The zero bytes in both contents would cut them short if they were handled as C strings. The
  // explicit lengths, 11 + 3 and 7 + 1 + 5, keep the literals whole here.
  const std::string model = std::string("model bytes\0\x01\x02", 14);
  const std::string gallery = std::string("gallery\0bytes", 13);
  SaveRecord save;
  // The base's blocks point into the saving module, so it outlives the load.
  RetrievalRig saving(3);
  ASSERT_EQ(saving.set("LoadModelPath", dir.write("m.bin", model)), 0);
  ASSERT_EQ(saving.set("LoadGalleryFilePath", dir.write("g.gall", gallery)), 0);
  ASSERT_EQ(saving.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(saving->SaveModuleData(&save.rec), 0);
  EXPECT_EQ(saving->SaveModuleData(nullptr), MODU_ERR_ARG);
  // With the model file gone, the model can come back from the record alone.
  ASSERT_EQ(unlink((dir.path() + "/m.bin").c_str()), 0);
  EXPECT_EQ(save.block("ModelBinaryData"), model);
  EXPECT_EQ(save.block("GalleryBinaryData"), gallery);
  EXPECT_NE(save.block("RoiType"), "<none>");

  const std::string temp = dir.path() + "/restored";
  // The ids 3 and 5 differ on purpose: the restored file names must carry the id of the loading
  // module.
  RetrievalRig rig(5);
  rig->set_temp_path(temp);
  // The host's parameter list restores the switch before the blocks.
  ASSERT_EQ(rig.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(rig->LoadModuleData(&save.rec), 0);
  const std::string restored_model = rig.get("LoadModelPath");
  const std::string restored_gallery = rig.get("LoadGalleryFilePath");
  EXPECT_TRUE(zrk_test::IsTempFileName(restored_model, temp + "/CnnRetrieval_5_", ".bin"))
      << restored_model;
  EXPECT_TRUE(zrk_test::IsTempFileName(restored_gallery, temp + "/CnnRetrieval_5_", ".gall"))
      << restored_gallery;
  EXPECT_EQ(Scratch::read(restored_model), model);
  EXPECT_EQ(Scratch::read(restored_gallery), gallery);
  // Each raised flag counts 1, so a sum of 4 means that the model and the gallery are both pending
  // for the tool and for the manager.
  EXPECT_EQ(rig->model_changed() + rig->mgr_model_changed() + rig->gallery_changed() +
                rig->mgr_gallery_changed(),
            4u);
  struct stat st;
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  // The mask drops the file type bits. The load created the folder for its owner alone, and the
  // restored gallery can be read and written by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(restored_gallery.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RetrievalParams, SolutionWithoutSavingHoldsNoFiles) {
  Scratch dir;
  SaveRecord save;
  RetrievalRig rig;
  ASSERT_EQ(rig.set("LoadModelPath", dir.write("m.bin", "m")), 0);
  // The model path is set, so the missing model block below is due to the switch.
  ASSERT_EQ(rig.set("SaveModelDataEnable", "False"), 0);
  ASSERT_EQ(rig->SaveModuleData(&save.rec), 0);
  EXPECT_EQ(save.block("ModelBinaryData"), "<none>");
  EXPECT_EQ(save.block("GalleryBinaryData"), "<none>");
}

TEST(RetrievalParams, RestoredFileNamesBeyondTheLimitAreRefused) {
  Scratch dir;
  SaveRecord save;
  RetrievalRig saving;
  ASSERT_EQ(saving.set("LoadModelPath", dir.write("m.bin", "m")), 0);
  ASSERT_EQ(saving.set("SaveModelDataEnable", "True"), 0);
  ASSERT_EQ(saving->SaveModuleData(&save.rec), 0);
  // "/CnnRetrieval_5_XXXXXX.bin" adds 26 characters to the folder.
  for (const auto& c : {std::make_pair(779u, 0), std::make_pair(780u, int(MODU_ERR_OPEN))}) {
    SCOPED_TRACE(c.first);
    std::string temp = dir.path() + "/" + std::to_string(c.first);
    while (temp.size() < c.first - 26 - 201) temp += "/" + std::string(199, 't');
    // The loop stops with 2 to 201 characters to go, enough for a slash and a legal name. For 779
    // the path grows 32, 232, 432, 632, and then a slash and 120 letters make 753.
    temp += "/" + std::string(c.first - 26 - temp.size() - 1, 'u');
    ASSERT_EQ(temp.size() + 26, c.first);
    ASSERT_EQ(system(("mkdir -p '" + temp + "' && chmod 0700 '" + temp + "'").c_str()), 0);
    RetrievalRig rig(5);
    rig->set_temp_path(temp);
    ASSERT_EQ(rig.set("SaveModelDataEnable", "True"), 0);
    EXPECT_EQ(rig->LoadModuleData(&save.rec), c.second);
    if (c.second == 0) {
      EXPECT_TRUE(zrk_test::IsTempFileName(rig.get("LoadModelPath"), temp + "/CnnRetrieval_5_",
                                           ".bin"));
    } else {
      // A refused restore leaves the model path empty, not pointing at a file that was not
      // written.
      EXPECT_EQ(rig.get("LoadModelPath"), "");
    }
  }
}

}  // namespace
