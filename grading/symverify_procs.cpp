// The table of grading procedures behind process keys 1 to 3. A procedure
// is added by filling its row; until then it needs no work memory and its
// key answers ZRK_ERR_KEY.
#include "grading/proc1/symverify_proc1.h"
#include "grading/proc2/symverify_proc2.h"
#include "grading/proc3/symverify_proc3.h"
#include "grading/symverify_internal.h"

namespace {

ZRKSYMBOLVERIFY_PROC_ROW g_rows[3] = {
    {symverify_proc1_mem_size, symverify_proc1_drive, nullptr},  // procedure 1: Data Matrix
    {symverify_proc2_mem_size, symverify_proc2_drive_dm,
     symverify_proc2_drive_qr},  // procedure 2: Data Matrix and QR Code
    {symverify_proc3_mem_size, symverify_proc3_drive, nullptr},  // procedure 3: Code 128 and Code 39
};

}  // namespace

extern "C" ZRKSYMBOLVERIFY_PROC_ROW* symverify_proc_rows(void) { return g_rows; }
