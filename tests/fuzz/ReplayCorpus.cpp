// Replays every file of a fuzz target's corpus through the target's own entry point, so that what the
// fuzzer found, once fixed, stays fixed in builds without libFuzzer. A broken invariant aborts with its
// reason and the file's name.

#include "FuzzCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

TEST(FUZZ_CORPUS, EveryInputKeepsTheInvariants) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(CORPUS_DIR))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no corpus in " << CORPUS_DIR;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        [&] { // a failed assertion ends this case alone
            std::ifstream in(file, std::ios::binary);
            ASSERT_TRUE(in) << file;
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string name = file.string();
            fuzz::gInputName = name.c_str();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        }();
    }
    fuzz::gInputName = nullptr;
    RecordProperty("inputs", static_cast<int>(files.size()));
}

} // namespace
