// Model files: their type, reading them whole, lending them to a saved
// solution and writing them back to the temporary folder; model paths.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_model_files.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/module_temp_files.h"
#include "vendor/ovmodule/ov_module_frame.h"
#include "vendor/tqlimage/tql_shape.h"
#include "platform/win/zrk_win_module.h"
#include "testkit/temp_name.h"
#include "testkit/zrkcnn_model_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/model_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static Bytes model(int32_t subtype) {
    zrk_test::ModelWriter w;
    if (subtype != 0) w.subtype(subtype);
    return w.input_width(32).input_height(32).no_layer_section().build();
  }
  static Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

TEST_F(ModelFiles, ModelTypeOfEachFile) {
  struct Case {
    const char* name;
    Bytes bytes;  // not written when empty and missing is set
    bool missing;
    int32_t status;
    uint32_t type;
  } cases[] = {
      {"missing", {}, true, MODU_ERR_OPEN, 0xFFFFFFFFu},
      {"empty", {}, false, MODU_ERR_EMPTY_FILE, 0xFFFFFFFFu},
      {"type 0x50003", model(0x50003), false, 0, 0x50003},
      {"type 0x50001", model(0x50001), false, 0, 0x50001},
      {"type 0x50005", model(0x50005), false, 0, 0x50005},
      {"type 0x50006", model(0x50006), false, MODU_ERR_MODEL_TYPE, 0x50006},
      {"character model", model(0x40002), false, MODU_ERR_MODEL_TYPE, 0x40002},
      {"no subtype: the version digit", model(0), false, MODU_ERR_MODEL_TYPE, 1},
      {"not a model", Bytes(64, 'q'), false, MODU_ERR_MODEL_TYPE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/m.bin";
    unlink(path.c_str());
    if (!c.missing) write("m.bin", c.bytes);
    uint32_t type = 0xFFFFFFFFu;
    EXPECT_EQ(CNNModule_GetModelType(Utf8ToWide(path.c_str()).c_str(), &type), c.status);
    EXPECT_EQ(type, c.type);
  }
  uint32_t type = 0;
  EXPECT_EQ(CNNModule_GetModelType(nullptr, &type), MODU_ERR_ARG);
}

TEST_F(ModelFiles, ReLoadFileCases) {
  const std::string file = write("a.bin", Bytes{1, 2, 3, 4, 5});
  write("empty.bin", {});
  std::string at719 = dir_ + "/";
  at719 += std::string(719 - at719.size(), 'x');
  std::string at720 = at719 + "x";
  struct Case {
    const char* name;
    std::string path;
    int32_t status;
    uint32_t size;
    int32_t loaded;
  } cases[] = {
      {"file", file, 0, 5, 1},
      {"empty path", "", 0, 0, 0},
      {"719 characters: opened", at719, MODU_ERR_OPEN, 77, 9},
      {"720 characters: refused", at720, MODU_ERR_ARG, 77, 9},
      {"missing file", dir_ + "/none.bin", MODU_ERR_OPEN, 77, 9},
      {"empty file", dir_ + "/empty.bin", MODU_ERR_EMPTY_FILE, 77, 9},
      {"a folder", dir_, MODU_ERR_EMPTY_FILE, 77, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(16));
    uint32_t size = 77;
    int32_t loaded = 9;
    EXPECT_EQ(CNNModule_ReLoadFile(c.path.c_str(), &buffer, &size, &loaded), c.status);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(loaded, c.loaded);
    if (c.status == 0 && c.size == 0) {
      EXPECT_EQ(buffer, nullptr);
    }
    if (c.status == 0 && c.size == 5) {
      EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes({1, 2, 3, 4, 5}));
    }
    free(buffer);
  }
  uint8_t* buffer = nullptr;
  EXPECT_EQ(CNNModule_ReLoadFile(nullptr, &buffer, nullptr, nullptr), MODU_ERR_MODEL_ARG);
  EXPECT_EQ(CNNModule_ReLoadFile(file.c_str(), nullptr, nullptr, nullptr), MODU_ERR_MODEL_ARG);
}

TEST_F(ModelFiles, FileBeyondTheSizeFieldIsRefusedUnread) {
  // A sparse file one byte past 4 GiB: sized with 64 bits, never read.
  const std::string path = dir_ + "/huge.bin";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  const bool sized = ftruncate(fd, 0x100000001ll) == 0;
  close(fd);
  if (!sized) GTEST_SKIP() << "no sparse file here";
  uint8_t* buffer = nullptr;
  uint32_t size = 77;
  int32_t loaded = 9;
  EXPECT_EQ(CNNModule_ReLoadFile(path.c_str(), &buffer, &size, &loaded), MODU_ERR_EMPTY_FILE);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 77u);
  uint32_t type = 5;
  EXPECT_EQ(CNNModule_GetModelType(Utf8ToWide(path.c_str()).c_str(), &type), MODU_ERR_EMPTY_FILE);
}

TEST_F(ModelFiles, SavedBlocksShareOneReleaseBlock) {
  const std::string a = write("a.bin", Bytes(100, 7));
  const std::string b = write("b.gall", Bytes(30, 9));
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> rec(new SAVE_MODULE_DATA_PARAM());
  ASSERT_EQ(CNNModule_SaveModelData(a.c_str(), rec.get(), "ModelBinaryData"), 0);
  void (*release)(void*) = rec->pfnRelease;
  void* block = rec->pReleaseBlock;
  ASSERT_NE(release, nullptr);
  ASSERT_EQ(CNNModule_SaveModelData(b.c_str(), rec.get(), "GalleryBinaryData"), 0);
  ASSERT_EQ(CNNModule_SaveModelData("", rec.get(), "Empty"), 0);
  // One routine and one block for the record; the leak checker sees both freed.
  EXPECT_EQ(rec->pfnRelease, release);
  EXPECT_EQ(rec->pReleaseBlock, block);
  EXPECT_EQ(rec->bHasData, 1u);
  ASSERT_EQ(rec->nDataNum, 3);
  EXPECT_STREQ(rec->stData[0].szName, "ModelBinaryData");
  EXPECT_EQ(rec->stData[0].nDataLen, 100u);
  EXPECT_EQ(static_cast<uint8_t*>(rec->stData[1].pData)[29], 9);
  EXPECT_EQ(rec->stData[2].pData, nullptr);
  EXPECT_EQ(rec->stData[2].nDataLen, 0u);
  EXPECT_EQ(CNNModule_SaveModelData(a.c_str(), nullptr, "x"), MODU_ERR_MODEL_ARG);
  EXPECT_EQ(CNNModule_SaveModelData(nullptr, rec.get(), "x"), MODU_ERR_MODEL_ARG);
  EXPECT_EQ(CNNModule_SaveModelData((dir_ + "/none").c_str(), rec.get(), "x"), MODU_ERR_OPEN);
  rec->pfnRelease(rec->pReleaseBlock);

  // A full block table refuses the entry and keeps nothing of it.
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> full(new SAVE_MODULE_DATA_PARAM());
  for (int i = 0; i < OV_MODULE_DATA_BLOCK_MAX; ++i)
    ASSERT_EQ(CNNModule_SaveModelData(b.c_str(), full.get(), "G"), 0) << i;
  EXPECT_EQ(CNNModule_SaveModelData(b.c_str(), full.get(), "G"), MODU_ERR_BUFFER);
  EXPECT_EQ(full->nDataNum, OV_MODULE_DATA_BLOCK_MAX);
  full->pfnRelease(full->pReleaseBlock);
  EXPECT_EQ(CNNModule_FreeModelData(nullptr), 0);
}

// A block with bytes says in the record's parameters that saving was on,
// whatever the host's list held; an empty block says nothing.
TEST_F(ModelFiles, SavedBlockListsSavingOn) {
  const std::string a = write("a.bin", Bytes(10, 7));
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> list;  // the host's entries
    const char* path;                                        // null: the model file
    int32_t count;
    int32_t at;    // where the flag is, -1 nowhere
  } cases[] = {
      {"empty list", {}, nullptr, 1, 0},
      {"host list without it", {{"FixtureInfo", "Init 0"}}, nullptr, 2, 1},
      {"host list with False", {{"SaveModelDataEnable", "False"}, {"B", "1"}}, nullptr, 2, 0},
      {"empty path", {{"FixtureInfo", "Init 0"}}, "", 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SAVE_MODULE_DATA_PARAM> rec(new SAVE_MODULE_DATA_PARAM());
    for (const auto& e : c.list) {
      OvParamValue& p = rec->stParamList.stParam[rec->stParamList.nNum++];
      strcpy(p.szName, e.first.c_str());
      strcpy(p.szValue, e.second.c_str());
    }
    ASSERT_EQ(CNNModule_SaveModelData(c.path != nullptr ? c.path : a.c_str(), rec.get(),
                                      "ModelBinaryData"),
              0);
    EXPECT_EQ(rec->stParamList.nNum, c.count);
    for (int32_t k = 0; k < rec->stParamList.nNum; ++k) {
      const OvParamValue& p = rec->stParamList.stParam[k];
      EXPECT_EQ(strcmp(p.szName, "SaveModelDataEnable") == 0, k == c.at) << k;
      if (k == c.at) {
        EXPECT_STREQ(p.szValue, "True");
      }
    }
    rec->pfnRelease(rec->pReleaseBlock);
  }
  // A full list is left as it is.
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> full(new SAVE_MODULE_DATA_PARAM());
  full->stParamList.nNum = 256;
  ASSERT_EQ(CNNModule_SaveModelData(a.c_str(), full.get(), "ModelBinaryData"), 0);
  EXPECT_EQ(full->stParamList.nNum, 256);
  EXPECT_STREQ(full->stParamList.stParam[255].szName, "");
  full->pfnRelease(full->pReleaseBlock);
}

// Without a configured folder the modules use a folder of this user's own
// under TMPDIR; one that others may write or own is not used.
TEST_F(ModelFiles, TemporaryFolderWithoutAHostFolder) {
  const char* before = getenv("TMPDIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("TMPDIR", (dir_ + "/").c_str(), 1);
  const std::string own = dir_ + "/zrk-modules-" + std::to_string(geteuid());
  EXPECT_EQ(CNNModule_TempFolderFor("/host/temp"), "/host/temp");
  EXPECT_EQ(CNNModule_TempFolderFor(""), own);
  struct stat st;
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(CNNModule_TempFolderFor(""), own);  // there already
  // The restore writes into it.
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> rec(new SAVE_MODULE_DATA_PARAM());
  const Bytes bytes(20, 3);
  rec->bHasData = 1;
  rec->nDataNum = 1;
  strcpy(rec->stData[0].szName, "ModelBinaryData");
  rec->stData[0].pData = const_cast<uint8_t*>(bytes.data());
  rec->stData[0].nDataLen = 20;
  char path[MODU_MODEL_PATH_CAPACITY] = {0};
  uint32_t changed = 0;
  ASSERT_EQ(CNNModule_GetModelData(rec.get(), CNNModule_TempFolderFor("").c_str(), "P_", ".bin", 3,
                                   "ModelBinaryData", &changed, path),
            0);
  EXPECT_TRUE(zrk_test::IsTempFileName(path, own + "/P_3_", ".bin")) << path;
  EXPECT_EQ(read(path), bytes);
  RemoveTempFile(path);
  ASSERT_EQ(chmod(own.c_str(), 0777), 0);
  EXPECT_EQ(CNNModule_TempFolderFor(""), "");
  ASSERT_EQ(chmod(own.c_str(), 0700), 0);
  ASSERT_EQ(system(("rm -rf '" + own + "' && ln -s /tmp '" + own + "'").c_str()), 0);
  EXPECT_EQ(CNNModule_TempFolderFor(""), "");  // a link, not a folder
  setenv("TMPDIR", "relative/dir", 1);
  EXPECT_EQ(CNNModule_TempFolderFor(""), "/tmp/zrk-modules-" + std::to_string(geteuid()));
  if (before != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(ModelFiles, ModelDataBackToTheTemporaryFolder) {
  Bytes data(50);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> rec(new SAVE_MODULE_DATA_PARAM());
  rec->bHasData = 1;
  rec->nDataNum = 2;
  strcpy(rec->stData[0].szName, "RoiType");
  strcpy(rec->stData[1].szName, "ModelBinaryData");
  rec->stData[1].pData = data.data();
  rec->stData[1].nDataLen = static_cast<uint32_t>(data.size());
  const std::string temp = dir_ + "/T";
  const std::string stem = temp + "/CnnOcrRecog_7_";

  struct Case {
    const char* name;
    std::string folder;
    std::string path_before;
    const char* block;
    uint32_t has_data;
    int32_t id;
    int32_t status;
    uint32_t changed;
    std::string path_after;  // "*" for a restored name
  } cases[] = {
      {"written", temp, "", "ModelBinaryData", 1, 7, 0, 1, "*"},
      {"path already set", temp, "/m/a.bin", "ModelBinaryData", 1, 7, 0, 0, "/m/a.bin"},
      {"no such block", temp, "", "GalleryBinaryData", 1, 7, 0, 0, ""},
      {"block without data", temp, "", "RoiType", 1, 7, 0, 0, ""},
      {"no data flag", temp, "", "ModelBinaryData", 0, 7, 0, 0, ""},
      {"no temporary folder", "", "", "ModelBinaryData", 1, 7, MODU_ERR_TEMP_DIR, 0, ""},
      {"folder two levels down", temp + "/a/b", "", "ModelBinaryData", 1, 7, MODU_ERR_TEMP_DIR, 0,
       ""},
      {"negative id", temp, "", "ModelBinaryData", 1, -1, MODU_ERR_MODEL_ARG, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->bHasData = c.has_data;
    char path[MODU_MODEL_PATH_CAPACITY] = {};
    strcpy(path, c.path_before.c_str());
    uint32_t changed = 0;
    EXPECT_EQ(CNNModule_GetModelData(rec.get(), c.folder.c_str(), "CnnOcrRecog_", ".bin", c.id,
                                     c.block, &changed, path),
              c.status);
    EXPECT_EQ(changed, c.changed);
    if (c.path_after == "*") {
      EXPECT_TRUE(zrk_test::IsTempFileName(path, stem, ".bin")) << path;
    } else {
      EXPECT_EQ(std::string(path), c.path_after);
    }
    if (c.changed) {
      EXPECT_EQ(read(path), data);
      struct stat st;
      ASSERT_EQ(stat(path, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ASSERT_EQ(stat(temp.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      // The file goes with its owner, here the path buffer.
      RemoveTempFile(path);
      EXPECT_NE(stat(path, &st), 0);
    }
  }
  rec->bHasData = 1;

  // Names of 779 characters are written; 780 are refused, not cut. The
  // folder is deep so that no component passes the file system's limit.
  const std::string deep = dir_ + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') +
                           "/" + std::string(200, 'c');
  ASSERT_EQ(system(("mkdir -p '" + deep + "'").c_str()), 0);
  ASSERT_EQ(chmod(deep.c_str(), 0700), 0);
  const std::string head = deep + "/";
  for (size_t total : {779u, 780u}) {
    SCOPED_TRACE(total);
    const std::string prefix(total - head.size() - strlen("7_XXXXXX.bin"), 'p');
    char path[MODU_MODEL_PATH_CAPACITY] = {};
    uint32_t changed = 0;
    const int32_t st = CNNModule_GetModelData(rec.get(), deep.c_str(), prefix.c_str(), ".bin", 7,
                                              "ModelBinaryData", &changed, path);
    EXPECT_EQ(st, total == 779 ? 0 : MODU_ERR_OPEN);
    EXPECT_EQ(strlen(path), total == 779 ? 779u : 0u);
    RemoveTempFile(path);
  }
}

// Two restores of one module id never share a file, and a folder that
// someone else could plant files or links in is not used at all.
TEST_F(ModelFiles, RestoredFilesAreTheirOwnAndPrivate) {
  Bytes data(20, 7);
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> rec(new SAVE_MODULE_DATA_PARAM());
  rec->bHasData = 1;
  rec->nDataNum = 1;
  strcpy(rec->stData[0].szName, "ModelBinaryData");
  rec->stData[0].pData = data.data();
  rec->stData[0].nDataLen = static_cast<uint32_t>(data.size());
  const std::string temp = dir_ + "/T";
  char first[MODU_MODEL_PATH_CAPACITY] = {}, second[MODU_MODEL_PATH_CAPACITY] = {};
  uint32_t changed = 0;
  ASSERT_EQ(CNNModule_GetModelData(rec.get(), temp.c_str(), "CnnOcrRecog_", ".bin", 7,
                                   "ModelBinaryData", &changed, first), 0);
  ASSERT_EQ(CNNModule_GetModelData(rec.get(), temp.c_str(), "CnnOcrRecog_", ".bin", 7,
                                   "ModelBinaryData", &changed, second), 0);
  EXPECT_STRNE(first, second);
  EXPECT_EQ(read(first), data);
  EXPECT_EQ(read(second), data);
  RemoveTempFile(first);
  RemoveTempFile(second);

  // The old fixed name planted as a link: neither followed nor written.
  const std::string victim = write("victim.txt", Bytes{'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(victim.c_str(), (temp + "/CnnOcrRecog_7.bin").c_str()), 0);
  char path[MODU_MODEL_PATH_CAPACITY] = {};
  ASSERT_EQ(CNNModule_GetModelData(rec.get(), temp.c_str(), "CnnOcrRecog_", ".bin", 7,
                                   "ModelBinaryData", &changed, path), 0);
  EXPECT_EQ(read(victim), Bytes({'k', 'e', 'e', 'p'}));
  RemoveTempFile(path);

  const std::string shared = dir_ + "/shared", linked = dir_ + "/linked";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(symlink(temp.c_str(), linked.c_str()), 0);
  struct Case {
    const char* name;
    std::string folder;
    mode_t mode;
  } cases[] = {
      {"others may write", shared, 0777},
      {"the group may write", shared, 0770},
      {"others may write, sticky", shared, 01777},
      {"a link to a folder", linked, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode != 0) {
      ASSERT_EQ(chmod(c.folder.c_str(), c.mode), 0);
    }
    char out[MODU_MODEL_PATH_CAPACITY] = {};
    EXPECT_EQ(CNNModule_GetModelData(rec.get(), c.folder.c_str(), "CnnOcrRecog_", ".bin", 7,
                                     "ModelBinaryData", &changed, out),
              MODU_ERR_TEMP_DIR);
    EXPECT_STREQ(out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(shared));
}

TEST(ModelPaths, AbsoluteAndDefaultPaths) {
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&CreatePolygonInstance), &info), 0);
  const std::string libDir = zrk_win_dirname(info.dli_fname);
  const std::string exeDir = zrk_win_dirname(zrk_win_executable_path());
  EXPECT_EQ(WideToUtf8(GetCurrentDllPath("TQLShapeCpp").c_str()), libDir);
  EXPECT_EQ(WideToUtf8(GetCurrentDllPath("NoSuchModule").c_str()), exeDir);

  struct Case {
    const char* path;
    std::string absolute;
    bool is_default;  // against "./lpr_ocr.bin"
  } cases[] = {
      {"/m/a.bin", "/m/a.bin", false},
      {"./lpr_ocr.bin", libDir + "/./lpr_ocr.bin", true},
      {"models/lpr_ocr.bin", libDir + "/models/lpr_ocr.bin", false},
      {"/models/lpr_ocr.bin", "/models/lpr_ocr.bin", false},
      {"C:/m/a.bin", libDir + "/C:/m/a.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string abs = WideToUtf8(MakeAbsolutePath(c.path, "TQLShapeCpp").c_str());
    EXPECT_EQ(abs, c.absolute);
    EXPECT_EQ(IsDefaultModelPath(abs.c_str(), "./lpr_ocr.bin"), c.is_default);
  }
  EXPECT_TRUE(IsDefaultModelPath(".\\lpr_ocr.bin", ".\\lpr_ocr.bin"));
  EXPECT_TRUE(IsDefaultModelPath("/x", "/x"));  // separator first: the tail starts there
  EXPECT_FALSE(IsDefaultModelPath("lpr_ocr.bin", "lpr_ocr.bin"));
  EXPECT_FALSE(IsDefaultModelPath(nullptr, "./a"));
  EXPECT_FALSE(IsDefaultModelPath("./a", nullptr));
  EXPECT_TRUE(IsFileExist(exeDir.c_str()));
  EXPECT_FALSE(IsFileExist("/no/such/file"));
  EXPECT_FALSE(IsFileExist(nullptr));
}

TEST(ModelPaths, CoreMaskFromFlags) {
  OvRunningPolicy policy{};
  policy.byCoreFlag[0] = 1;
  policy.byCoreFlag[63] = 1;
  policy.byCoreFlag[5] = 2;  // only 1 counts
  EXPECT_EQ(CpuMaskFromFlags(&policy), 0x8000000000000001ull);
  EXPECT_EQ(CpuMaskFromFlags(nullptr), 0u);
}

}  // namespace
