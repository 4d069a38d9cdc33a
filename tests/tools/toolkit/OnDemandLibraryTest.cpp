// Libraries opened when first used: a missing library or function ends the command with a message
// that says what is missing and what it was for, instead of a crash on a null function.
#include "tools/toolkit/OnDemandLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(OnDemandLibraryTest, FindsAFunctionOnceItsLibraryOpens)
{
    OnDemandLibrary maths = {"libm.so.6", "the test", nullptr};
    auto* cosine = reinterpret_cast<double (*)(double)>(OnDemandFunction(maths, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_NE(maths.handle, nullptr);
}

struct Missing {
    const char* what;
    const char* soname;
    const char* function;
    const char* message;
};

void PrintTo(const Missing& missing, std::ostream* out) { *out << missing.what; }

class OnDemandLibraryMissing : public testing::TestWithParam<Missing> {};

TEST_P(OnDemandLibraryMissing, EndsWithStatus2AndSaysWhat)
{
    OnDemandLibrary library = {GetParam().soname, "testing what is missing", nullptr};
    EXPECT_EXIT(OnDemandFunction(library, GetParam().function), testing::ExitedWithCode(2), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, OnDemandLibraryMissing,
    testing::Values(
        Missing{"Library", "libquavertell-nothing.so.0", "f",
                "quavertell: cannot load libquavertell-nothing.so.0, which testing what is missing needs: "},
        Missing{"Function", "libm.so.6", "no_such_function",
                "quavertell: libm.so.6 has no no_such_function, which testing what is missing needs"}),
    [](const testing::TestParamInfo<Missing>& info) { return std::string(info.param.what); });

}  // namespace
