// Tests of the object loader with the small test image and its broken variants: a good image is
// started and answers through its entries; anything else is refused with a clear error.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "host/os/HostPlatform.h"
#include "host/os/ObjectImageFile.h"
#include "platform/OObject.h"
#include "platform/ObjectImage.h"
#include "tests/host/os/ElfPatching.h"

namespace {

using namespace elfpatch;

const int TEST_IMAGE_PAIRS = 6;  // the lifecycle, control and ready entries

class Loader : public ::testing::Test {
protected:
    CaptureLogSink sink;
    HostPlatform platform{HostSettings(), sink};
    ObjectLoader& loader = platform.Loader();
};

// A good image as each installed linker links it.
struct GoodImage {
    const char* linker;
    const char* path;
};
const GoodImage GOOD_IMAGES[] = {
    {"GnuLd", TEST_IMAGE_PATH},
#ifdef TEST_IMAGE_LLD_PATH
    {"Lld", TEST_IMAGE_LLD_PATH},
#endif
};

void PrintTo(const GoodImage& image, std::ostream* out) { *out << image.linker; }

class GoodImages : public Loader, public ::testing::WithParamInterface<GoodImage> {};

TEST_P(GoodImages, StartTheImageAndReachItsEntries)
{
    const char* const path = GetParam().path;
    ObjectImageInfo info;
    std::string error;
    ASSERT_EQ(ReadObjectImageFile(path, MachinePageSize(), &info, &error), oSUCCESS) << error;
    EXPECT_EQ(info.entryTable, ENTRY_TABLE_READ);
    EXPECT_EQ(info.entries.size(), TEST_IMAGE_PAIRS + 1u);

    OID oid = oINVALID_OID;
    ASSERT_EQ(loader.Load(path, &oid), oSUCCESS) << ::testing::PrintToString(sink.Texts());
    EXPECT_NE(oid, oINVALID_OID);
    EXPECT_STREQ(platform.Runtime().ObjectName(oid), "testimage");
    EXPECT_TRUE(platform.Runtime().HasEntryTable(oid));
    EXPECT_EQ(loader.NumberOfImages(), 1);

    // Its system calls come back through the bound table: services, OPENR, the log.
    ServiceManager& services = platform.Services();
    const int32_t events[] = {oSYSTEM_EVENT_INIT, oSYSTEM_EVENT_START, oSYSTEM_EVENT_STOP};
    for (int32_t event : events) {
        OStatus answer = oFAIL;
        EXPECT_EQ(services.SendSystemEvent(oid, event, &answer), oSUCCESS);
        EXPECT_EQ(answer, oSUCCESS);
    }
    OServiceEntry entry = {};
    ASSERT_EQ(services.FindService("TestImage.Out.Blob.S", &entry), oSUCCESS);
    EXPECT_TRUE(entry == (OServiceEntry{oid, 4}));
    EXPECT_EQ(sink.TextsFrom(oid),
              (std::vector<std::string>{"TestImage::OnInit() ERS-7", "TestImage::OnStart()", "TestImage::OnStop()"}));

    OStatus answer = oFAIL;
    EXPECT_EQ(services.SendSystemEvent(oid, oSYSTEM_EVENT_DESTROY, &answer), oSUCCESS);
    EXPECT_EQ(services.FindService("TestImage.Out.Blob.S", nullptr), oNOT_FOUND);

    // Loaded twice, the image would share its static state: refused.
    OID again = 0;
    EXPECT_EQ(loader.Load(path, &again), oBUSY);
    EXPECT_EQ(again, oINVALID_OID);
    EXPECT_EQ(loader.Unload(oid), oSUCCESS);
    EXPECT_EQ(loader.NumberOfImages(), 0);
    EXPECT_FALSE(platform.Runtime().HasObject(oid));
    EXPECT_EQ(loader.Unload(oid), oNOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(ObjectLoader, GoodImages, ::testing::ValuesIn(GOOD_IMAGES),
                         [](const ::testing::TestParamInfo<GoodImage>& info) {
                             return std::string(info.param.linker);
                         });

// An image whose constructor calls exit() ends the child process that loads it first, not this
// one, and before this process's exit handlers run there or its buffered output is written twice.
TEST_F(Loader, AnImageThatExitsAtLoadLeavesThisProcesssBufferedOutputAlone)
{
    FILE* output = tmpfile();
    ASSERT_NE(output, nullptr);
    fputs("written once", output);  // still in the stream's buffer
    OID oid = 0;
    EXPECT_EQ(loader.Load(TEST_IMAGE_EXIT_AT_LOAD_PATH, &oid), oFAIL);
    rewind(output);
    char text[32] = {};
    EXPECT_EQ(fread(text, 1, sizeof(text) - 1, output), strlen("written once"));
    EXPECT_STREQ(text, "written once");
    fclose(output);
}

// A host whose call table differs from the one the image was built against, in version or in
// size, is refused by the image's start-up routine, and the loader says which tables they are.
struct OtherTable {
    const char* what;
    uint32_t size;
    uint32_t version;
};

void PrintTo(const OtherTable& table, std::ostream* out) { *out << table.what; }

class OtherTables : public Loader, public ::testing::WithParamInterface<OtherTable> {};

TEST_P(OtherTables, AreRefusedAtStartUpWithBothTables)
{
    SystemCallTable calls = platform.CallTable();
    calls.size = GetParam().size;
    calls.version = GetParam().version;
    ObjectLoader otherHost(platform.Runtime(), calls, platform.Log());
    OID oid = 0;
    EXPECT_EQ(otherHost.Load(TEST_IMAGE_PATH, &oid), oFAIL);
    EXPECT_EQ(oid, oINVALID_OID);
    EXPECT_EQ(otherHost.NumberOfImages(), 0);
    EXPECT_TRUE(platform.Runtime().Objects().empty());
    char expected[400];
    snprintf(expected, sizeof(expected),
             "ObjectLoader: cannot load %s: it was built against system call table version %u (%zu bytes); "
             "this host's table is version %u (%u bytes)",
             TEST_IMAGE_PATH, SYSTEM_CALL_TABLE_VERSION, sizeof(SystemCallTable), calls.version, calls.size);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    ObjectLoader, OtherTables,
    ::testing::Values(OtherTable{"NewerVersion", sizeof(SystemCallTable), SYSTEM_CALL_TABLE_VERSION + 1},
                      OtherTable{"LargerTable", sizeof(SystemCallTable) + 8, SYSTEM_CALL_TABLE_VERSION}),
    [](const ::testing::TestParamInfo<OtherTable>& info) { return std::string(info.param.what); });

// The page size is the machine's the image is to be loaded on, not the one the reader runs on.
TEST(ObjectImageFile, LoadableSegmentsAreCheckedForTheGivenPageSize)
{
    std::ifstream in(TEST_IMAGE_PATH, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint64_t alignment = Segment(image, PT_LOAD).p_align;
    ObjectImageInfo info;
    std::string error;
    EXPECT_EQ(ParseObjectImage(image.data(), image.size(), alignment, &info, &error), oSUCCESS) << error;
    EXPECT_EQ(ParseObjectImage(image.data(), image.size(), alignment * 2, &info, &error), oPARAM_ERROR);
    EXPECT_NE(error.find("(loadable) cannot be mapped with pages of " + std::to_string(alignment * 2) + " bytes"),
              std::string::npos)
        << error;
}

// The start-up routine run by hand, as the loader runs it: it counts the pairs up to selector -1.
TEST(TestImage, StartUpRoutineCountsThePairsBeforeTheEndPair)
{
    void* image = dlopen(TEST_IMAGE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(image, nullptr) << dlerror();
    auto start = reinterpret_cast<OEntryFunction>(dlsym(image, OBJECT_START_SYMBOL));
    ASSERT_NE(start, nullptr);

    static int32_t published = -1;
    SystemCallTable calls = {};
    calls.PublishEntryTable = [](void*, OID, const OEntryPair*, int32_t count) {
        published = count;
        return oSUCCESS;
    };
    calls.size = sizeof(SystemCallTable);
    calls.version = SYSTEM_CALL_TABLE_VERSION;
    OStartMessage message = {&calls, 5, oFAIL, 0, 0, 0};
    start(&message);
    EXPECT_EQ(message.status, oSUCCESS);
    EXPECT_EQ(message.entryCount, TEST_IMAGE_PAIRS);
    EXPECT_EQ(published, TEST_IMAGE_PAIRS);
    dlclose(image);
}

// A copy of the good test image with one change made by `patch`, written to a temporary file
// of this process; its path.
std::string Patched(const char* name, void (*patch)(std::vector<uint8_t>& image))
{
    std::ifstream in(TEST_IMAGE_PATH, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    patch(image);
    const std::string path = ::testing::TempDir() + name + "-" + std::to_string(getpid()) + ".image.so";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
}

struct BadImage {
    const char* what;
    std::string path;  // or, with `patch`, empty: a patched copy of the good image is tried
    OStatus status;
    const char* reason;
    void (*patch)(std::vector<uint8_t>& image) = nullptr;
};

void PrintTo(const BadImage& image, std::ostream* out) { *out << image.what; }

class BadImages : public Loader, public ::testing::WithParamInterface<BadImage> {
public:
    static std::string TextFile()
    {
        const std::string path = ::testing::TempDir() + "not-an-image.txt";
        std::ofstream(path) << "SUBJECT.S OBSERVER.O\n";
        return path;
    }
};

TEST_P(BadImages, AreRefusedWithTheReason)
{
    const BadImage& image = GetParam();
    const std::string path = image.patch ? Patched(image.what, image.patch) : image.path;
    OID oid = 0;
    EXPECT_EQ(loader.Load(path.c_str(), &oid), image.status);
    if (image.patch) remove(path.c_str());
    EXPECT_EQ(oid, oINVALID_OID);
    ASSERT_EQ(sink.Lines().size(), 1u);
    const std::string& line = sink.Lines()[0].text;
    EXPECT_EQ(line.rfind("ObjectLoader: cannot load " + path + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(image.reason), std::string::npos) << line;
    EXPECT_EQ(loader.NumberOfImages(), 0);
    EXPECT_TRUE(platform.Runtime().Objects().empty());

    // The host goes on: a good image loads after it.
    EXPECT_EQ(loader.Load(TEST_IMAGE_PATH, &oid), oSUCCESS) << ::testing::PrintToString(sink.Texts());
}

// What the loader says when the child process that loaded an image first did not come back.
#define CHILD_DIED "loaded in a child process first, it "

// A relocation kind that the host's shared libraries never have: the one that copies a symbol's
// data into a program.
#if defined(__x86_64__)
const uint32_t COPY_RELOCATION = R_X86_64_COPY;
#elif defined(__aarch64__)
const uint32_t COPY_RELOCATION = R_AARCH64_COPY;
#elif defined(__arm__)
const uint32_t COPY_RELOCATION = R_ARM_COPY;
#elif defined(__s390x__)
const uint32_t COPY_RELOCATION = R_390_COPY;
#endif
const std::string ANOTHER_KIND =
    std::string("of ") + RELOCATIONS_NAME + " (type " + std::to_string(COPY_RELOCATION) + ", at ";
// Images built for another CPU: of the other ELF class, of the other byte order, for another
// machine. Each refusal names what the image is and what the host takes.
const unsigned char OTHER_CLASS = HOST_ELF_CLASS == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
const unsigned char OTHER_ORDER = HOST_ELF_DATA == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
const uint16_t OTHER_MACHINE = HOST_ELF_MACHINE == EM_RISCV ? EM_X86_64 : EM_RISCV;
const std::string HOST_READS = "; this host reads " + ElfClassAndOrder(HOST_ELF_CLASS, HOST_ELF_DATA) + " ones";
const std::string OF_OTHER_CLASS = "a " + ElfClassAndOrder(OTHER_CLASS, HOST_ELF_DATA) + " ELF file" + HOST_READS;
const std::string OF_OTHER_ORDER = "a " + ElfClassAndOrder(HOST_ELF_CLASS, OTHER_ORDER) + " ELF file" + HOST_READS;
const std::string FOR_OTHER_MACHINE = "an image for " + ElfMachineName(OTHER_MACHINE) + "; this host runs " +
                                      ElfMachineName(HOST_ELF_MACHINE) + " images";

const std::string RELOCATIONS_NOT_NAMED =
    std::string("section ") + RELOCATION_SECTION + " is not named by the dynamic section";

INSTANTIATE_TEST_SUITE_P(
    ObjectLoader, BadImages,
    ::testing::Values(BadImage{"Missing", ::testing::TempDir() + "no-such.image.so", oNOT_FOUND,
                               "cannot read it: No such file or directory"},
                      BadImage{"Directory", ::testing::TempDir(), oNOT_FOUND, "cannot read it: Is a directory"},
                      BadImage{"TextFile", BadImages::TextFile(), oPARAM_ERROR, "not an object image: not an ELF file"},
                      BadImage{"OfTheOtherClass", "", oPARAM_ERROR, OF_OTHER_CLASS.c_str(),
                               [](std::vector<uint8_t>& image) { image[EI_CLASS] = OTHER_CLASS; }},
                      BadImage{"OfTheOtherByteOrder", "", oPARAM_ERROR, OF_OTHER_ORDER.c_str(),
                               [](std::vector<uint8_t>& image) { image[EI_DATA] = OTHER_ORDER; }},
                      BadImage{"ForAnotherMachine", "", oPARAM_ERROR, FOR_OTHER_MACHINE.c_str(),
                               [](std::vector<uint8_t>& image) { Header(image).e_machine = OTHER_MACHINE; }},
                      BadImage{"PlainSharedLibrary", TEST_IMAGE_NO_HEADER_PATH, oPARAM_ERROR,
                               "not an object image: no " OBJECT_HEADER_SECTION " section"},
                      BadImage{"OtherMetaspace", TEST_IMAGE_BAD_METASPACE_PATH, oPARAM_ERROR,
                               "metaspace \"mOTHER\", expected \"" OBJECT_IMAGE_METASPACE "\""},
                      BadImage{"OtherDependency", TEST_IMAGE_BAD_DEPENDENCY_PATH, oPARAM_ERROR,
                               "dependency \"OtherOblet\", expected \"" OBJECT_IMAGE_DEPENDENCY "\""},
                      BadImage{"FailingStartUp", TEST_IMAGE_BROKEN_START_PATH, oFAIL, "its start-up routine failed"},
                      // Corrupted images that kill the dynamic loader, or the image's own constructors or
                      // finalizers: the child process that loads them first dies instead of the host.
                      BadImage{"ExitAtLoad", TEST_IMAGE_EXIT_AT_LOAD_PATH, oFAIL,
                               CHILD_DIED "called exit() there before it had loaded"},
                      // The start-up routine is tried there too: one that faults or never returns.
                      BadImage{"CrashingStartUp", TEST_IMAGE_CRASH_AT_START_PATH, oFAIL,
                               CHILD_DIED "killed the child with signal 11"},
                      BadImage{"SpinningStartUp", TEST_IMAGE_SPIN_AT_START_PATH, oFAIL,
                               CHILD_DIED "had not loaded and started after 5 seconds"},
                      BadImage{"RelocationSymbolPastTheTable", "", oFAIL, CHILD_DIED, RelocationSymbolPastTheTable},
                      BadImage{"HashTableByteChanged", "", oFAIL, CHILD_DIED, HashTableByteChanged},
                      BadImage{"DynamicSectionByteChanged", "", oFAIL, CHILD_DIED, DynamicSectionByteChanged},
                      BadImage{"FinalizerNameChanged", "", oFAIL, CHILD_DIED "killed the child", FinalizerNameChanged},
                      BadImage{"DynamicSegmentOutsideMemory", "", oFAIL, CHILD_DIED,
                               [](std::vector<uint8_t>& image) { Segment(image, PT_DYNAMIC).p_vaddr = 0x7fff0000; }},
                      BadImage{
                          "StringTableOutsideMemory", "", oFAIL, CHILD_DIED,
                          [](std::vector<uint8_t>& image) { DynamicEntry(image, DT_STRTAB).d_un.d_ptr = 0x7fff0000; }},
                      // What the reader checks: the tables it reads, the segments as pages map them, and
                      // the tables without which the image would load and fail only later, in the host.
                      BadImage{"CodeNotExecutable", "", oPARAM_ERROR,
                               "(" OBJECT_START_SYMBOL ") lies outside the image's code",
                               [](std::vector<uint8_t>& image) { Segment(image, PT_LOAD, PF_X).p_flags = PF_R; }},
                      BadImage{"RelocationOfAnotherKind", "", oPARAM_ERROR, ANOTHER_KIND.c_str(),
                               [](std::vector<uint8_t>& image) {
                                   Relocation& relocation = Relocations(image)[0];
                                   relocation.r_info =
                                       ElfRelocationInfo(ElfRelocationSymbol(relocation.r_info), COPY_RELOCATION);
                               }},
                      BadImage{
                          "RelocationPointingOutside", "", oPARAM_ERROR, "points outside the image (0x7fff0000)",
                          [](std::vector<uint8_t>& image) { SetAddend(image, Relocations(image)[0], 0x7fff0000); }},
                      BadImage{"RelocationWritingOutside", "", oPARAM_ERROR, "writes outside the image",
                               [](std::vector<uint8_t>& image) { Relocations(image)[0].r_offset = 0x7fff0000; }},
                      BadImage{"StartRoutineOutsideTheCode", "", oPARAM_ERROR,
                               "(" OBJECT_START_SYMBOL ") lies outside the image's code",
                               [](std::vector<uint8_t>& image) {
                                   // In the image's memory, but in its data, which is not executable.
                                   Symbol(image, OBJECT_START_SYMBOL).st_value = Segment(image, PT_LOAD, PF_W).p_vaddr;
                               }},
                      BadImage{"ProgramHeadersOutsideFile", "", oPARAM_ERROR,
                               "not an object image: the program header table lies outside the file",
                               [](std::vector<uint8_t>& image) { Header(image).e_phoff = image.size() - 8; }},
                      BadImage{"LoadOutsideFile", "", oPARAM_ERROR, "(loadable) lies outside the file",
                               [](std::vector<uint8_t>& image) {
                                   Segment(image, PT_LOAD, PF_X).p_offset = image.size() & ~0xfffull;
                               }},
                      BadImage{"LoadLargerInFileThanInMemory", "", oPARAM_ERROR, "has more bytes in the file",
                               [](std::vector<uint8_t>& image) {
                                   ElfSegment& data = Segment(image, PT_LOAD, PF_W);
                                   data.p_filesz = data.p_memsz + 1;
                               }},
                      BadImage{"LoadAlignedBelowAPage", "", oPARAM_ERROR, "(loadable) cannot be mapped with pages of",
                               [](std::vector<uint8_t>& image) { Segment(image, PT_LOAD, PF_W).p_align = 0x10; }},
                      BadImage{"RelocationsOutsideMemory", "", oPARAM_ERROR, RELOCATIONS_NOT_NAMED.c_str(),
                               [](std::vector<uint8_t>& image) {
                                   DynamicEntry(image, RELOCATIONS_TAG).d_un.d_ptr = 0x7fff0000;
                               }},
                      BadImage{"RelocationsCutShort", "", oPARAM_ERROR, RELOCATIONS_NOT_NAMED.c_str(),
                               [](std::vector<uint8_t>& image) {
                                   DynamicEntry(image, RELOCATIONS_SIZE_TAG).d_un.d_val -= sizeof(Relocation);
                               }},
                      BadImage{
                          "ConstructorsLeftOut", "", oPARAM_ERROR,
                          "section .init_array is not named by the dynamic section",
                          [](std::vector<uint8_t>& image) { DynamicEntry(image, DT_INIT_ARRAY).d_tag = DT_DEBUG; }},
                      BadImage{
                          "DynamicSectionUnterminated", "", oPARAM_ERROR, "no dynamic segment that ends with DT_NULL",
                          [](std::vector<uint8_t>& image) {
                              const size_t entries = Segment(image, PT_DYNAMIC).p_filesz / sizeof(ElfDynamic);
                              for (size_t i = 0; i < entries; ++i) {
                                  if (Dynamic(image)[i].d_tag == DT_NULL) Dynamic(image)[i].d_tag = DT_DEBUG;
                              }
                          }}),
    [](const ::testing::TestParamInfo<BadImage>& info) { return std::string(info.param.what); });

}  // namespace
