// libFuzzer program of the format_sql target; the work is done by the entry the replay test shares.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kdn2::fuzz::FuzzFormatSql(data, size);
    return 0;
}
