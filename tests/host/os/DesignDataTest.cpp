// Tests of the design-data store: files mapped read-only with their size, an inaccessible page
// right after the data's last page, and clear errors for files that cannot be opened.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/core/HostLog.h"
#include "host/os/DesignDataStore.h"

namespace {

// The tests write files of known bytes to the temporary directory, give them to a store by name
// with AddFile, and map them with FindDesignData, which hands back an address, a size and a region
// ID. That ID is what DeleteDesignData takes to end the mapping. The fixture builds a new sink,
// log and store for each test, so mapping counts and log lines start from nothing.
const size_t PAGE = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Integer division drops the remainder: with 4096-byte pages, 1 and 4096 both give 4096, 4097
// gives 8192, and 0 stays 0.
size_t RoundUpToPage(size_t size) { return (size + PAGE - 1) / PAGE * PAGE; }

class DesignData : public ::testing::Test {
protected:
    // A file of `size` bytes counting up from 1, in the test's temporary directory.
    std::string WriteFile(const std::string& name, size_t size)
    {
        const std::string path = ::testing::TempDir() + name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        // The cast wraps, so index 254 holds 255, index 255 holds 0 and index 256 holds 1; the
        // reading loop compares with the same wrap.
        for (size_t i = 0; i < size; ++i) file.put(static_cast<char>(i + 1));
        return path;
    }

    // The order matters: members are constructed as declared, and the log needs the sink and the
    // store needs the log.
    CaptureLogSink sink;
    HostLog log{sink};
    DesignDataStore store{log};
};

class DataSizes : public DesignData, public ::testing::WithParamInterface<size_t> {};

TEST_P(DataSizes, MapTheFileWithItsSizeAndAGuardPageAfterItsLastPage)
{
    const size_t size = GetParam();
    // The size is part of the file name, so the parameter cases do not write over each other's
    // files.
    ASSERT_EQ(store.AddFile("ITEM", WriteFile("item" + std::to_string(size), size).c_str()), oSUCCESS);
    MemoryRegionID memID = 0;
    const uint8_t* address = nullptr;
    size_t found = 0;
    ASSERT_EQ(store.FindDesignData("ITEM", &memID, &address, &found), oSUCCESS);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(found, size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % PAGE, 0u);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(address[i], static_cast<uint8_t>(i + 1)) << i;
    // The bytes from the data's end to the page boundary read as 0; the next page faults.
    for (size_t i = size; i < RoundUpToPage(size); ++i) ASSERT_EQ(address[i], 0) << i;

    // For size 0 this is the address itself: the item has no data page, only the inaccessible one.
    const volatile uint8_t* end = address + RoundUpToPage(size);
    // The read runs in a child process, so its fault does not end the test; volatile keeps the
    // compiler from dropping a read whose value is unused.
    EXPECT_DEATH((void)*end, "");
    EXPECT_DEATH(*const_cast<volatile uint8_t*>(address) = 0, "");  // read-only

    EXPECT_EQ(store.MappingsInUse(), 1);
    EXPECT_EQ(store.DeleteDesignData(memID), oSUCCESS);
    EXPECT_EQ(store.MappingsInUse(), 0);
    EXPECT_EQ(store.DeleteDesignData(memID), oNOT_FOUND);
    EXPECT_TRUE(sink.Lines().empty());
}

// The sizes straddle the page edge: with 4096-byte pages, 4095 leaves one zero byte to check, 4096
// leaves none, and 4097 needs a second page with 4095 of them.
INSTANTIATE_TEST_SUITE_P(DesignDataStore, DataSizes,
                         ::testing::Values(0, 1, 3, 4, 100, PAGE - 1, PAGE, PAGE + 1, 3 * PAGE + 2));

// The file is mapped, not read: of a large sparse file, finding it brings no page into memory.
TEST_F(DesignData, FindingAnItemReadsNothingOfIt)
{
    const size_t size = 64 << 20;
    const std::string path = WriteFile("sparse", 0);
    // Growing the empty file writes no data, so its 64 MiB are a hole that reads as zeros.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    ASSERT_EQ(store.AddFile("ITEM", path.c_str()), oSUCCESS);
    MemoryRegionID memID = 0;
    const uint8_t* address = nullptr;
    size_t found = 0;
    ASSERT_EQ(store.FindDesignData("ITEM", &memID, &address, &found), oSUCCESS);
    ASSERT_EQ(found, size);

    std::vector<unsigned char> resident(size / PAGE);
    ASSERT_EQ(mincore(const_cast<uint8_t*>(address), size, resident.data()), 0);
    size_t residentPages = 0;
    // Only the lowest bit of each mincore byte tells whether the page is resident.
    for (unsigned char page : resident) residentPages += page & 1;
    // This must come before the read below, which itself brings a page in.
    EXPECT_EQ(residentPages, 0u);
    EXPECT_EQ(address[size - 1], 0);  // and what is read comes from the file
    EXPECT_EQ(store.DeleteDesignData(memID), oSUCCESS);
}

TEST_F(DesignData, EachFindMapsItsOwnCopy)
{
    ASSERT_EQ(store.AddFile("ITEM", WriteFile("twice", 8).c_str()), oSUCCESS);
    MemoryRegionID first = 0;
    MemoryRegionID second = 0;
    const uint8_t* firstAddress = nullptr;
    const uint8_t* secondAddress = nullptr;
    size_t size = 0;
    ASSERT_EQ(store.FindDesignData("ITEM", &first, &firstAddress, &size), oSUCCESS);
    ASSERT_EQ(store.FindDesignData("ITEM", &second, &secondAddress, &size), oSUCCESS);
    EXPECT_NE(first, second);
    EXPECT_NE(firstAddress, secondAddress);
    EXPECT_EQ(store.MappingsInUse(), 2);
}

TEST_F(DesignData, FileThatCannotBeOpenedIsNotStored)
{
    const std::string missing = ::testing::TempDir() + "no-such-item";
    const struct {
        const char* what;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing", missing, "No such file or directory"},
        {"directory", ::testing::TempDir(), "Is a directory"},
        {"device", "/dev/null", "not a regular file"},
    };
    for (const auto& file : cases) {
        SCOPED_TRACE(file.what);
        // Without this, the second case would count the first case's line too.
        sink.Clear();
        EXPECT_EQ(store.AddFile("TIVEN_SOUND", file.path.c_str()), oNOT_FOUND);
        ASSERT_EQ(sink.Lines().size(), 1u);
        EXPECT_EQ(sink.Lines()[0].text,
                  "DesignDataStore: cannot open design data TIVEN_SOUND file " + file.path + ": " + file.reason);

        MemoryRegionID memID = 0;
        size_t size = 0;
        // Starts non-null, so the null check below proves that the failed find cleared it.
        const uint8_t* address = reinterpret_cast<const uint8_t*>(&size);
        EXPECT_EQ(store.FindDesignData("TIVEN_SOUND", &memID, &address, &size), oNOT_FOUND);
        EXPECT_EQ(address, nullptr);
    }
}

TEST_F(DesignData, FileGoneSinceItWasGivenIsAFailure)
{
    const std::string path = WriteFile("vanishing", 16);
    ASSERT_EQ(store.AddFile("ITEM", path.c_str()), oSUCCESS);
    EXPECT_EQ(store.AddFile("ITEM", path.c_str()), oBUSY);
    ASSERT_EQ(unlink(path.c_str()), 0);
    sink.Clear();

    MemoryRegionID memID = 0;
    const uint8_t* address = nullptr;
    size_t size = 0;
    // The name is still stored, hence oFAIL rather than the oNOT_FOUND of an unknown name.
    EXPECT_EQ(store.FindDesignData("ITEM", &memID, &address, &size), oFAIL);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(store.MappingsInUse(), 0);
    EXPECT_TRUE(sink.Contains(("cannot open design data ITEM file " + path + ": No such file or directory").c_str()));
}

}  // namespace
