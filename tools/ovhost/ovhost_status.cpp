/*
 * Turns a status number into the name of the constant that carries it. Constant tables pair
 * numbers with names, some written out by hand and some expanded from the .def lists, so that a
 * row added to a list is known here after a rebuild. names_in scans one table and OvHostStatusName
 * asks the tables in a fixed order, the first with a match giving the answer. The tables are only
 * read, so calls share no changing state and may come in any order.
 */
#include "tools/ovhost/ovhost_status.h"

#include "modules/heavy/codereader/cr_module_types.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "vendor/ovmodule/ov_module_frame.h"
#include "sdk/common/tql_exception.h"
#include "textrec/textrec_lib.h"

namespace {

// name points at a string literal, so an entry owns nothing and stays valid for the whole program.
struct Named {
  int32_t status;
  const char* name;
};

// The # operator takes the argument as spelled, before any macro expansion, so the text matches
// the identifier even where the code is itself a macro.
#define OVHOST_NAMED(code) {code, #code}

using namespace code_recg_modu;
using namespace Tessaly;

// Within a table the order only decides how names sharing a number are joined; which table wins is
// decided in OvHostStatusName.
const Named kHost[] = {
    OVHOST_NAMED(OV_M_ERR_NULL),          OVHOST_NAMED(OV_M_ERR_ALLOC),
    OVHOST_NAMED(OV_M_ERR_INDEX),         OVHOST_NAMED(OV_M_ERR_NOT_CONNECTED),
    OVHOST_NAMED(OV_M_ERR_NO_VALUE),      OVHOST_NAMED(OV_M_ERR_CONFIG),
};
const Named kFrame[] = {
    OVHOST_NAMED(MODU_ERR_ARG),           OVHOST_NAMED(MODU_ERR_ALLOC),
    OVHOST_NAMED(MODU_ERR_SPLIT),         OVHOST_NAMED(MODU_ERR_LOG_NOT_READY),
    OVHOST_NAMED(MODU_ERR_LOG_SETUP),     OVHOST_NAMED(MODU_ERR_GENERAL),
    OVHOST_NAMED(MODU_ERR_NO_GPU),        OVHOST_NAMED(MODU_ERR_SET_PARAM),
    OVHOST_NAMED(MODU_ERR_NO_TOOL),       OVHOST_NAMED(MODU_ERR_MODEL_ARG),
    OVHOST_NAMED(MODU_ERR_BUFFER),        OVHOST_NAMED(MODU_ERR_ROI_VALUE),
    OVHOST_NAMED(MODU_ERR_TEMP_DIR),      OVHOST_NAMED(MODU_ERR_OPEN),
    OVHOST_NAMED(MODU_ERR_EMPTY_FILE),    OVHOST_NAMED(MODU_ERR_UNKNOWN_PARAM),
    OVHOST_NAMED(MODU_ERR_NO_IMAGE),      OVHOST_NAMED(MODU_ERR_NO_ROI),
    OVHOST_NAMED(MODU_ERR_FIXTURE),       OVHOST_NAMED(MODU_ERR_ROI_KIND),
    OVHOST_NAMED(MODU_ERR_NO_MODEL),      OVHOST_NAMED(MODU_ERR_MODEL_TYPE),
    OVHOST_NAMED(MODU_ERR_ROI_EMPTY),     OVHOST_NAMED(MODU_ERR_RUNNING_POLICY),
};
const Named kCodeReader[] = {
    OVHOST_NAMED(kModuErrArg),            OVHOST_NAMED(kModuErrAlloc),
    OVHOST_NAMED(kModuErrPool),           OVHOST_NAMED(kModuErrReadOnly),
    OVHOST_NAMED(kModuErrBuffer),         OVHOST_NAMED(kModuErrHostStatus),
    OVHOST_NAMED(kModuErrEmptyModel),     OVHOST_NAMED(kModuErrUnknownParam),
    OVHOST_NAMED(kModuErrImageSize),      OVHOST_NAMED(kModuErrInput),
    OVHOST_NAMED(kModuErrSize),           OVHOST_NAMED(kModuErrModelFile),
    OVHOST_NAMED(kModuErrNoCuda),
};
const Named kSdk[] = {
    OVHOST_NAMED(TQL_ERR_UNSUPPORTED),    OVHOST_NAMED(TQL_ERR_PRECONDITION),
    OVHOST_NAMED(TQL_ERR_RANGE),          OVHOST_NAMED(TQL_ERR_ARG),
    OVHOST_NAMED(TQL_ERR_RESOURCE),       OVHOST_NAMED(TQL_ERR_PATH),
    OVHOST_NAMED(TQL_ERR_FORMAT),         OVHOST_NAMED(TQL_ERR_FILE),
    OVHOST_NAMED(TQL_ERR_UNKNOWN),
};

// Every code of the tree's status lists, after the names above.
const Named kModuleList[] = {
#define MODU_STATUS_ENTRY(name, value, description) {static_cast<int32_t>(value), #name},
#include "modules/light/frame/module_status.def"
#undef MODU_STATUS_ENTRY
};
// The same .def file is expanded here for the SDK names and below for the algorithm names; a row
// kind without a name for the table expands to nothing. The cast is needed because a value such as
// 0x80100008 does not fit int32_t and braces reject narrowing.
const Named kSdkList[] = {
#define TQL_STATUS_ENTRY(sdk, algo, value, description) {static_cast<int32_t>(value), #sdk},
#define TQL_STATUS_SDK(sdk, value, description) {static_cast<int32_t>(value), #sdk},
#define TQL_STATUS_ALGO(algo, value, description)
#include "support/tql_status.def"
#undef TQL_STATUS_ENTRY
#undef TQL_STATUS_SDK
#undef TQL_STATUS_ALGO
};
// A row with both names is in kSdkList too, which is asked first, so its number is answered with
// the SDK name.
const Named kAlgoList[] = {
#define TQL_STATUS_ENTRY(sdk, algo, value, description) {static_cast<int32_t>(value), #algo},
#define TQL_STATUS_SDK(sdk, value, description)
#define TQL_STATUS_ALGO(algo, value, description) {static_cast<int32_t>(value), #algo},
#include "support/tql_status.def"
#undef TQL_STATUS_ENTRY
#undef TQL_STATUS_SDK
#undef TQL_STATUS_ALGO
};
const Named kZrkList[] = {
#define ZRK_STATUS_ENTRY(name, value, description) {static_cast<int32_t>(value), #name},
#include "support/zrk_status.def"
#undef ZRK_STATUS_ENTRY
};
// The text recogniser's own codes (its others share the SDK's numbers).
const Named kTextRec[] = {
    OVHOST_NAMED(OCR_REG_E_ENGINE_FIT),   OVHOST_NAMED(OCR_REG_E_NO_CONTEXT),
    OVHOST_NAMED(OCR_REG_E_NO_MODEL),     OVHOST_NAMED(OCR_REG_E_NO_TABLES),
    OVHOST_NAMED(OCR_REG_E_COUNT),        OVHOST_NAMED(OCR_REG_E_ENTRY),
    OVHOST_NAMED(OCR_REG_E_INFO_ARGS),    OVHOST_NAMED(OCR_REG_E_KIND),
};

#undef OVHOST_NAMED

// N is deduced from the array, so a table can grow without a count to keep in step.
template <size_t N>
std::string names_in(const Named (&family)[N], int32_t status) {
  std::string out;
  // The scan goes on after a match: entries A and B with one number give "A|B", in table order.
  for (const Named& n : family)
    if (n.status == status) out += (out.empty() ? "" : "|") + std::string(n.name);
  return out;
}

}  // namespace

// Zero is answered before the tables, so success reads "OK" whatever a list calls it.
std::string OvHostStatusName(int32_t status) {
  if (status == 0) return "OK";
  // The order of this list is the precedence between families. The braces build all nine strings
  // before the first is looked at, so each call scans each table once.
  for (const std::string& name :
       {names_in(kHost, status), names_in(kFrame, status), names_in(kCodeReader, status),
        names_in(kSdk, status), names_in(kModuleList, status), names_in(kSdkList, status),
        names_in(kAlgoList, status), names_in(kZrkList, status), names_in(kTextRec, status)})
    if (!name.empty()) return name;
  return std::string();
}
