// libFuzzer program of the format_one_line target; the work is done by the entry the replay test shares.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kdn2::fuzz::FuzzFormatSqlOneLine(data, size);
    return 0;
}
