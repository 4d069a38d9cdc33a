// The reader of lines of words that connection tables and play scripts share: where lines and
// words part, which lines are skipped, the numbers lines keep and the lines that hold a NUL.
#include "host/core/WordLines.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Feeds small texts to WordLines and compares what it yields, written out as one string, with the
// string expected. Read turns the lines into that string, so a wrong split, a skipped line or a
// wrong number shows up in a single comparison. A last test gives the reader no text at all.
struct LinesCase {
    const char* name;
    std::string text;
    const char* lines;  // each line read as "NUMBER:word,word" or "NUMBER:NUL", parted by spaces
};

void PrintTo(const LinesCase& c, std::ostream* out) { *out << c.name; }

// Steps through the lines with Next and asks HoldsNul before touching the words, since a line with
// a NUL is refused whole. "a b\nc" reads as "1:a,b 2:c".
std::string Read(const std::string& text)
{
    WordLines lines(text.data(), text.size());
    std::string read;
    while (lines.Next()) {
        read += (read.empty() ? "" : " ") + std::to_string(lines.Number()) + ":";
        if (lines.HoldsNul()) {
            read += "NUL";
            continue;
        }
        for (size_t i = 0; i < lines.Words().size(); ++i) read += (i ? "," : "") + lines.Words()[i];
    }
    return read;
}

class WordLinesRead : public ::testing::TestWithParam<LinesCase> {};

TEST_P(WordLinesRead, GiveTheWordsOfEachLineThatHoldsAny) { EXPECT_EQ(Read(GetParam().text), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Texts, WordLinesRead,
                         ::testing::Values(LinesCase{"Empty", "", ""}, LinesCase{"OnlyNewlines", "\n\n\n", ""},
                                           LinesCase{"LastLineWithoutNewline", "a b\nc", "1:a,b 2:c"},
                                           LinesCase{"EveryBlankPartsWords", " a\tb\rc\vd\fe ", "1:a,b,c,d,e"},
                                           LinesCase{"CarriageReturnLineEnds", "a b\r\nc\r\n", "1:a,b 2:c"},
                                           LinesCase{"SkippedLinesKeepTheirNumbers", "\n# note\n  \t\na\n", "4:a"},
                                           LinesCase{"CommentAfterBlanks", "  #a b\nc", "2:c"},
                                           LinesCase{"HashInsideALineIsAWord", "a #b", "1:a,#b"},
                                           LinesCase{"NulRefusesTheLineWhole", std::string("a\0b\nc", 5), "1:NUL 2:c"},
                                           LinesCase{"NulOnABlankLineIsStillSeen", std::string(" \0\n", 3), "1:NUL"},
                                           LinesCase{"NulInAComment", std::string("# \0", 3), "1:NUL"}),
                         [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

// The length of 5 must not be believed when the pointer is null: Next has to return false without
// reading.
TEST(WordLines, ReadNothingFromNullText)
{
    WordLines lines(nullptr, 5);
    EXPECT_FALSE(lines.Next());
}

}  // namespace
