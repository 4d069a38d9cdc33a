// Trial loads remembered between runs: a verdict holds only for the same file, unmodified; an
// image that loaded cleanly is remembered and one that did not is not; a remembered image is
// loaded without its child process.
#include "host/os/ImageTrialVerdicts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "host/os/HostPlatform.h"

namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class ImageTrialVerdictsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) c = c == '/' ? '-' : c;
        folder_ = ::testing::TempDir() + "verdicts-" + std::to_string(getpid()) + "-" + name;
        verdictsPath_ = folder_ + "/cache/quavertell/image-trials";
        image_ = folder_ + ".image";
        Write(image_, "first");
    }
    void TearDown() override
    {
        unlink(verdictsPath_.c_str());
        unlink(image_.c_str());
        for (const char* folder : {"/cache/quavertell", "/cache", ""}) rmdir((folder_ + folder).c_str());
    }

    std::string folder_, verdictsPath_, image_;
};

TEST_F(ImageTrialVerdictsTest, AKeptVerdictHoldsForTheSameFileAndHostOnly)
{
    const ImageTrialVerdicts verdicts(verdictsPath_);
    const std::string identity = ImageTrialIdentity(image_.c_str(), 0);
    ASSERT_FALSE(identity.empty());
    EXPECT_FALSE(verdicts.Passed(identity));
    verdicts.KeepPassed(identity);  // the folders are made
    EXPECT_TRUE(verdicts.Passed(identity));
    EXPECT_TRUE(ImageTrialVerdicts(verdictsPath_).Passed(ImageTrialIdentity(image_.c_str(), 0)));
    EXPECT_FALSE(verdicts.Passed(""));
}

struct Change {
    const char* what;
    std::function<void(const std::string& path)> make;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.what; }

class ImageChanges : public ImageTrialVerdictsTest, public ::testing::WithParamInterface<Change> {};

TEST_P(ImageChanges, EndTheVerdict)
{
    const std::string before = ImageTrialIdentity(image_.c_str(), 0);
    ASSERT_FALSE(before.empty());
    GetParam().make(image_);
    EXPECT_NE(ImageTrialIdentity(image_.c_str(), 0), before);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, ImageChanges,
    ::testing::Values(Change{"RewrittenInPlace", [](const std::string& path) { Write(path, "other"); }},
                      Change{"Touched",
                             [](const std::string& path) {
                                 const struct timespec times[2] = {{1, 0}, {1, 0}};
                                 utimensat(AT_FDCWD, path.c_str(), times, 0);
                             }},
                      Change{"ModeChanged", [](const std::string& path) { chmod(path.c_str(), 0700); }},
                      Change{"ReplacedByRename",
                             [](const std::string& path) {
                                 Write(path + ".new", "first");
                                 rename((path + ".new").c_str(), path.c_str());
                             }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.what); });

// A change in the same tick of the file system's clock would keep the times: a file that changed
// just now has no identity, and so is tried, until it has settled.
TEST_F(ImageTrialVerdictsTest, AFileChangedJustNowHasNoIdentityYet)
{
    EXPECT_EQ(ImageTrialIdentity(image_.c_str(), 60 * 1000000000ll), "");
    EXPECT_NE(ImageTrialIdentity(image_.c_str(), 0), "");
    EXPECT_EQ(ImageTrialIdentity((folder_ + ".missing").c_str(), 0), "");
}

TEST_F(ImageTrialVerdictsTest, OnlyTheNewestAreKept)
{
    const ImageTrialVerdicts verdicts(verdictsPath_);
    for (int i = 0; i < 70; ++i) verdicts.KeepPassed("image " + std::to_string(i));
    EXPECT_FALSE(verdicts.Passed("image 5"));
    EXPECT_TRUE(verdicts.Passed("image 6"));
    EXPECT_TRUE(verdicts.Passed("image 69"));
}

// A verdict is a whole line of the file: one identity that begins or ends another is not it,
// nor a last line that a write cut short.
TEST_F(ImageTrialVerdictsTest, AVerdictIsAWholeLine)
{
    const struct {
        const char* file;
        bool passed;
    } cases[] = {
        {"7:8\n", true}, {"1:2\n7:8\n3:4\n", true}, {"17:8\n", false}, {"7:89\n", false}, {"1:2\n7:8", false},
        {"", false},     {"7:8 9\n7:8\n", true},
    };
    const ImageTrialVerdicts verdicts(verdictsPath_);
    verdicts.KeepPassed("made");  // the folders
    for (const auto& each : cases) {
        Write(verdictsPath_, each.file);
        EXPECT_EQ(verdicts.Passed("7:8"), each.passed) << each.file;
    }
}

TEST_F(ImageTrialVerdictsTest, AVerdictThatCannotBeKeptIsTriedAgain)
{
    Write(folder_, "a file where the folder would be");
    const ImageTrialVerdicts verdicts(verdictsPath_);
    verdicts.KeepPassed("image");
    EXPECT_FALSE(verdicts.Passed("image"));
    unlink(folder_.c_str());
}

class RememberedTrials : public ImageTrialVerdictsTest {
protected:
    CaptureLogSink sink;
};

TEST_F(RememberedTrials, ACleanLoadIsRememberedAndARefusalIsNot)
{
    HostSettings settings;
    settings.imageTrialVerdicts = verdictsPath_;
    HostPlatform platform(settings, sink);
    OID oid = 0;
    EXPECT_EQ(platform.Loader().Load(TEST_IMAGE_EXIT_AT_LOAD_PATH, &oid), oFAIL);
    EXPECT_FALSE(ImageTrialVerdicts(verdictsPath_).Passed(ImageTrialIdentity(TEST_IMAGE_EXIT_AT_LOAD_PATH)));
    ASSERT_EQ(platform.Loader().Load(TEST_IMAGE_PATH, &oid), oSUCCESS);
    EXPECT_TRUE(ImageTrialVerdicts(verdictsPath_).Passed(ImageTrialIdentity(TEST_IMAGE_PATH)));
}

// A remembered image goes straight to this process's dynamic loader: one whose verdict was
// forged shows it, by calling exit() here rather than in a child process.
TEST_F(RememberedTrials, ARememberedImageIsNotTriedAgain)
{
    ImageTrialVerdicts(verdictsPath_).KeepPassed(ImageTrialIdentity(TEST_IMAGE_EXIT_AT_LOAD_PATH));
    HostSettings settings;
    settings.imageTrialVerdicts = verdictsPath_;
    EXPECT_EXIT(
        {
            HostPlatform platform(settings, sink);
            OID oid = 0;
            platform.Loader().Load(TEST_IMAGE_EXIT_AT_LOAD_PATH, &oid);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
