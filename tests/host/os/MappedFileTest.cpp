// Tests of read-only file mappings: what a mapping shows and holds, and the files it refuses
// with the reason, without blocking on a FIFO.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>

#include "host/os/MappedFile.h"
#include "tests/ResidentMemory.h"

namespace {

// Each test puts a file in the test temporary directory, maps it with MapRegularFile under a size
// limit, and checks the pointer and size or the errno left by a refusal. WriteFile truncates
// whatever an earlier run left under the name. Its stream is a temporary, so the text is flushed
// and closed before the path is returned for mapping.
std::string WriteFile(const std::string& name, const std::string& text)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

TEST(MappedFile, ShowsTheFileAndMovesWithItsMapping)
{
    MappedFile file;
    // The limit is inclusive: five bytes pass with 5, while the same text is refused with EFBIG at
    // 4.
    ASSERT_TRUE(MapRegularFile(WriteFile("mapped", "sound").c_str(), &file, 5));
    ASSERT_EQ(file.Size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Data()), 5), "sound");

    MappedFile moved = std::move(file);
    EXPECT_EQ(file.Data(), nullptr);
    EXPECT_EQ(file.Size(), 0u);
    ASSERT_EQ(moved.Size(), 5u);
    EXPECT_EQ(moved.Data()[4], 'd');

    MappedFile empty;
    ASSERT_TRUE(MapRegularFile(WriteFile("empty", "").c_str(), &empty, 5));
    EXPECT_EQ(empty.Size(), 0u);
    // A non-null pointer tells a mapped empty file from a MappedFile that holds nothing.
    EXPECT_NE(empty.Data(), nullptr);
}

TEST(MappedFile, ReadPagesGoBackToTheKernelAndReadTheSameAgain)
{
    const size_t size = 32 << 20;
    std::string text(size, 'a');
    // Marks the start of each 4096-byte step with a letter that cycles, so step 27 gets 'b'.
    for (size_t i = 0; i < size; i += 4096) text[i] = static_cast<char>('a' + i / 4096 % 26);
    MappedFile file;
    ASSERT_TRUE(MapRegularFile(WriteFile("released", text).c_str(), &file, size));
    // Assigning a new string frees the 32 MiB copy, which clear() would keep; freed after the
    // baseline, it would hide the mapping's growth.
    text = std::string();

    const long whole = static_cast<long>(size);
    const long before = ResidentBytes();
    unsigned sum = 0;
    for (size_t i = 0; i < size; i += 4096) sum += file.Data()[i];
    EXPECT_GE(ResidentBytes() - before, whole * 9 / 10);  // every page read is resident now

    file.ReleaseResidentPages();
    EXPECT_LT(ResidentBytes() - before, whole / 10);
    unsigned again = 0;
    for (size_t i = 0; i < size; i += 4096) again += file.Data()[i];
    EXPECT_EQ(again, sum);
    EXPECT_EQ(file.Data()[size - 1], 'a');
}

TEST(MappedFile, RefusesWhatItCannotMapWithTheReason)
{
    const std::string fifo = ::testing::TempDir() + "mapped-fifo";
    // A FIFO left by an interrupted run would make mkfifo fail with EEXIST.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* what;
        std::string path;
        uint64_t maxSize;
        int error;
    } cases[] = {
        {"larger than allowed", WriteFile("too-large", "sound"), 4, EFBIG},
        {"missing", ::testing::TempDir() + "no-such-file", 100, ENOENT},
        {"directory", ::testing::TempDir(), 100, EISDIR},
        {"FIFO", fifo, 100, EINVAL},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.what);
        MappedFile file;
        // Cleared so that the previous case's error cannot pass for this one's.
        errno = 0;
        EXPECT_FALSE(MapRegularFile(refused.path.c_str(), &file, refused.maxSize));
        EXPECT_EQ(errno, refused.error);
        EXPECT_EQ(file.Data(), nullptr);
    }
    unlink(fifo.c_str());
}

}  // namespace
