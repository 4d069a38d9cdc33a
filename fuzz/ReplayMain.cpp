// Runs a fuzz target's LLVMFuzzerTestOneInput once over each input file, as libFuzzer does with
// -runs=0, in builds without libFuzzer: the tests replay the seeds and the kept regressions so.
// Usage: quavertell_replay_<target> FILE_OR_FOLDER...
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (std::filesystem::is_directory(argv[i], error)) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else if (std::filesystem::is_regular_file(argv[i], error)) {
            files.push_back(argv[i]);
        } else {
            fprintf(stderr, "%s: no input file or folder %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    // In name order, so a run reads the same way every time.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    printf("%zu inputs replayed\n", files.size());
    return files.empty() ? 2 : 0;
}
