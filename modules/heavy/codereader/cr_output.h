#pragma once
// Per-code values of the outputs, shared by the judgement and the writers.
#include <stdint.h>

#include <string>

#include "codereader/pipeline/recg_types.h"

namespace code_recg_modu {

// "CodeType" of a result kind (1 Data Matrix, 2 QR, else the 1-D kinds); 0 unknown.
int32_t CodeRecgModu_OutputType(int32_t kind);

// The result's text as UTF-8: as it stands when well-formed (strict test
// below 255 bytes, lax from 255), else converted from the ANSI code page.
void CodeRecgModu_ResultText(const CodeRecgResult& result, std::string* out);
// Text bytes the result's slot holds before its terminator (at most its room - 1).
size_t CodeRecgModu_TextHeld(const CodeRecgResult& result);

}  // namespace code_recg_modu
