// A network file of any bytes read back: a network comes out only when the
// file holds its whole weights, its sizes stay within the read cap, and a run
// over it fills exactly its own outputs. The memory a stored size may ask for
// is bounded by the cap, whatever the header claims.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Libs/AI/genann.h"
#include "Libs/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static const std::string path = "/tmp/vorn_fuzz_genann_" + std::to_string(getpid()) + ".ann";
    if (File_WriteAtomic(path.c_str(), data, size) != 0)
        return 0;
    genann* ann = nullptr;
    int r = genann_read(&ann, path.c_str());
    if (r != 0) {
        if (ann || (r != -1 && r != -2 && r != -3 && r != -99))
            abort();
        return 0;
    }
    uint64_t bytes = genann_size(ann->inputs, ann->hidden_layers, ann->hidden, ann->outputs);
    if (!bytes || bytes > genann_READ_MAX_BYTES || 18 + 8 * uint64_t(ann->total_weights) > size)
        abort();
    std::vector<double> in(size_t(ann->inputs), 0.25);
    const double* out = genann_run(ann, in.data());
    if (out != ann->output + ann->total_neurons - ann->outputs)
        abort();
    genann_free(ann);
    return 0;
}
