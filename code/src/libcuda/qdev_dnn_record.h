// Appends to the test aid's record of cuDNN operations run on this thread.
#pragma once

namespace qdev {

// name must outlive the record (a string literal).
void cudnn_call_record_note(const char* name);

}  // namespace qdev
