// libFuzzer's entry for one target; KV_FUZZ_ENTRY names its entry function.
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kestrovan::fuzz::KV_FUZZ_ENTRY(data, size);
}
