// libFuzzer program of the image_decode target; the work is done by the entry the replay test shares.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kdn2::fuzz::FuzzDecodeImage(data, size);
    return 0;
}
