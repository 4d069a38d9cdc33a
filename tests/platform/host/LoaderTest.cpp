// Tests of the object loader with the small test image and its broken variants: a good image is
// started and answers through its entries; anything else is refused with a clear error.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "HostPlatform.h"
#include "OObject.h"
#include "ObjectImage.h"

namespace {

// Loads the small test image and a set of unusable files through a fresh HostPlatform, then checks
// the status, the OID handed back, the log and what the runtime still holds. The good image is
// taken through its whole life in order: load, the four system events, a refused second load,
// unload. One test goes round the loader and calls the image's start-up routine directly, with a
// system call table of its own. The refused files share one parameterised test, which takes status
// and reason from a table row.
const int TEST_IMAGE_PAIRS = 6;  // the lifecycle, control and ready entries

class Loader : public ::testing::Test {
protected:
    CaptureLogSink sink;
    // Declared after the sink because its constructor takes the sink: members are destroyed in
    // reverse order, so the sink outlives the platform that holds it.
    HostPlatform platform{HostSettings(), sink};
    ObjectLoader& loader = platform.Loader();
};

TEST_F(Loader, StartsTheImageAndReachesItsEntries)
{
    OID oid = oINVALID_OID;
    ASSERT_EQ(loader.Load(TEST_IMAGE_PATH, &oid), oSUCCESS) << ::testing::PrintToString(sink.Texts());
    EXPECT_NE(oid, oINVALID_OID);
    EXPECT_STREQ(platform.Runtime().ObjectName(oid), "testimage");
    EXPECT_TRUE(platform.Runtime().HasEntryTable(oid));
    EXPECT_EQ(loader.NumberOfImages(), 1);

    // Its system calls come back through the bound table: services, OPENR, the log.
    ServiceManager& services = platform.Services();
    // Destroy is left out here and sent further down, because the service lookup in between needs
    // the object's service still registered.
    const int32_t events[] = {oSYSTEM_EVENT_INIT, oSYSTEM_EVENT_START, oSYSTEM_EVENT_STOP};
    for (int32_t event : events) {
        // Two results are checked: whether the event was delivered, and what the object answered.
        // Starting from oFAIL shows that the answer was really written.
        OStatus answer = oFAIL;
        EXPECT_EQ(services.SendSystemEvent(oid, event, &answer), oSUCCESS);
        EXPECT_EQ(answer, oSUCCESS);
    }
    OServiceEntry entry = {};
    ASSERT_EQ(services.FindService("TestImage.Out.Blob.S", &entry), oSUCCESS);
    EXPECT_TRUE(entry == (OServiceEntry{oid, 4}));
    EXPECT_EQ(sink.TextsFrom(oid), (std::vector<std::string>{"TestImage::OnInit() ERS-7", "TestImage::OnStart()",
                                                              "TestImage::OnStop()"}));

    OStatus answer = oFAIL;
    EXPECT_EQ(services.SendSystemEvent(oid, oSYSTEM_EVENT_DESTROY, &answer), oSUCCESS);
    EXPECT_EQ(services.FindService("TestImage.Out.Blob.S", nullptr), oNOT_FOUND);

    // Loaded twice, the image would share its static state: refused.
    OID again = 0;
    // The destroy event alone does not release the image: it stays loaded, and a second load stays
    // refused, until Unload.
    EXPECT_EQ(loader.Load(TEST_IMAGE_PATH, &again), oBUSY);
    EXPECT_EQ(again, oINVALID_OID);
    EXPECT_EQ(loader.Unload(oid), oSUCCESS);
    EXPECT_EQ(loader.NumberOfImages(), 0);
    EXPECT_FALSE(platform.Runtime().HasObject(oid));
    EXPECT_EQ(loader.Unload(oid), oNOT_FOUND);
}

// The start-up routine run by hand, as the loader runs it: it counts the pairs up to selector -1.
TEST(TestImage, StartUpRoutineCountsThePairsBeforeTheEndPair)
{
    void* image = dlopen(TEST_IMAGE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(image, nullptr) << dlerror();
    auto start = reinterpret_cast<OEntryFunction>(dlsym(image, OBJECT_START_SYMBOL));
    ASSERT_NE(start, nullptr);

    // Static, because a lambda converts to a plain function pointer only when it captures nothing,
    // and a static local can be used without a capture.
    static int32_t published = -1;
    SystemCallTable calls = {};
    calls.PublishEntryTable = [](void*, OID, const OEntryPair*, int32_t count) {
        published = count;
        return oSUCCESS;
    };
    OStartMessage message = {&calls, 5, oFAIL, 0};
    start(&message);
    EXPECT_EQ(message.status, oSUCCESS);
    // Four lifecycle entries plus control and ready make 6; the end pair is not counted.
    EXPECT_EQ(message.entryCount, TEST_IMAGE_PAIRS);
    EXPECT_EQ(published, TEST_IMAGE_PAIRS);
    dlclose(image);
}

struct BadImage {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* what;
    std::string path;
    OStatus status;
    const char* reason;
};

class BadImages : public Loader, public ::testing::WithParamInterface<BadImage> {
public:
    static std::string TextFile()
    {
        const std::string path = ::testing::TempDir() + "not-an-image.txt";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path is returned.
        std::ofstream(path) << "SUBJECT.S OBSERVER.O\n";
        return path;
    }
};

TEST_P(BadImages, AreRefusedWithTheReason)
{
    const BadImage& image = GetParam();
    OID oid = 0;
    EXPECT_EQ(loader.Load(image.path.c_str(), &oid), image.status);
    EXPECT_EQ(oid, oINVALID_OID);
    // Asserted rather than expected, since the next line indexes the first log line.
    ASSERT_EQ(sink.Lines().size(), 1u);
    const std::string& line = sink.Lines()[0].text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("ObjectLoader: cannot load " + image.path + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(image.reason), std::string::npos) << line;
    EXPECT_EQ(loader.NumberOfImages(), 0);
    EXPECT_TRUE(platform.Runtime().Objects().empty());
}

// The status tells how far the load came: oNOT_FOUND when the path cannot be opened as a file,
// oPARAM_ERROR when its contents are not a fitting object image, oFAIL when the image was accepted
// but its start-up routine failed.
INSTANTIATE_TEST_SUITE_P(
    ObjectLoader, BadImages,
    ::testing::Values(
        BadImage{"Missing", ::testing::TempDir() + "no-such.image.so", oNOT_FOUND,
                 "cannot open: No such file or directory"},
        BadImage{"Directory", ::testing::TempDir(), oNOT_FOUND, "cannot open: Is a directory"},
        BadImage{"TextFile", BadImages::TextFile(), oPARAM_ERROR, "not an ELF file"},
        BadImage{"PlainSharedLibrary", TEST_IMAGE_NO_HEADER_PATH, oPARAM_ERROR,
                 "no " OBJECT_HEADER_SECTION " section: not an object image"},
        BadImage{"OtherMetaspace", TEST_IMAGE_BAD_METASPACE_PATH, oPARAM_ERROR,
                 "metaspace \"mOTHER\", expected \"" OBJECT_IMAGE_METASPACE "\""},
        BadImage{"OtherDependency", TEST_IMAGE_BAD_DEPENDENCY_PATH, oPARAM_ERROR,
                 "dependency \"OtherOblet\", expected \"" OBJECT_IMAGE_DEPENDENCY "\""},
        BadImage{"FailingStartUp", TEST_IMAGE_BROKEN_START_PATH, oFAIL, "its start-up routine failed"}),
    [](const ::testing::TestParamInfo<BadImage>& info) { return std::string(info.param.what); });

}  // namespace
