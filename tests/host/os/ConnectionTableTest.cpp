// Tests of the service manager's connection tables: a good table connects every pair and data
// flows; a bad line is named in the log and nothing is connected.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host/HostWorld.h"

namespace {

class ConnectionTable : public ::testing::Test {
protected:
    HostWorld w;
    ServiceManager& services = w.platform.Services();
};

TEST_F(ConnectionTable, GoodTableConnectsEveryPairAndDataFlows)
{
    const std::string path = ::testing::TempDir() + "good.connections";
    std::ofstream(path) << "# subject            observer\n"
                           "A.Out.Rec.S  B.In.Rec.O\n"
                           "\n"
                           "   \tA.Out.Rec.S\tC.In.Rec.O   \r\n"
                           "C.Out.Rec.S A.In.Rec.O\n";
    ASSERT_EQ(w.platform.ConnectTableFile(path.c_str()), oSUCCESS);
    EXPECT_TRUE(w.sink.Lines().empty());
    ASSERT_EQ(services.Connections().size(), 3u);
    EXPECT_EQ(services.Connections()[1].subject, "A.Out.Rec.S");
    EXPECT_EQ(services.Connections()[1].observer, "C.In.Rec.O");
    EXPECT_EQ(w.a.subject.NumberOfObservers(), 2);
    EXPECT_EQ(w.a.observer.NumberOfSubjects(), 1);

    w.Run(w.b, [&] { w.b.observer.AnnounceReady(); });
    const int32_t tag = 7;
    w.Run(w.a, [&] {
        w.a.subject.SetData(&tag, sizeof tag);
        w.a.subject.FlushToObservers();
    });
    EXPECT_EQ(w.b.lastTag, 7);
    EXPECT_EQ(w.c.notifies, 0);  // c has not asserted yet

    // The same table again: every pair is connected already.
    EXPECT_EQ(w.platform.ConnectTableFile(path.c_str()), oFAIL);
    EXPECT_TRUE(w.sink.Contains("already connected"));
    EXPECT_EQ(services.Connections().size(), 3u);
}

// A table with one bad line after a good one: the line is named, and nothing is connected.
struct BadLine {
    const char* what;
    const char* line;
    const char* logged;
};

void PrintTo(const BadLine& line, std::ostream* out) { *out << line.what; }

class BadTables : public ConnectionTable, public ::testing::WithParamInterface<BadLine> {
protected:
    // A subject of another record type beside A's own services.
    void SetUp() override
    {
        ASSERT_EQ(services.RegisterServiceEntry(OServiceEntry{w.a.GetOID(), TEST_CONTROL}, "A.Sound.Blob.S"), oSUCCESS);
    }
};

TEST_P(BadTables, NameTheLineAndConnectNothing)
{
    const std::string table = std::string("A.Out.Rec.S B.In.Rec.O\n# a comment\n") + GetParam().line + "\n";
    EXPECT_EQ(services.ConnectTable(table.c_str(), "robot.connections"), oPARAM_ERROR);
    ASSERT_EQ(w.sink.Lines().size(), 1u);
    const std::string& line = w.sink.Lines()[0].text;
    EXPECT_NE(line.find("robot.connections:3: "), std::string::npos) << line;
    EXPECT_NE(line.find(GetParam().logged), std::string::npos) << line;
    EXPECT_TRUE(services.Connections().empty());
    EXPECT_EQ(w.a.subject.NumberOfObservers(), 0);
    EXPECT_EQ(w.b.observer.NumberOfSubjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ServiceManager, BadTables,
    ::testing::Values(BadLine{"UnknownSubject", "Z.Out.Rec.S B.In.Rec.O", "unknown service \"Z.Out.Rec.S\""},
                      BadLine{"UnknownObserver", "A.Out.Rec.S Z.In.Rec.O", "unknown service \"Z.In.Rec.O\""},
                      BadLine{"OneName", "A.Out.Rec.S", "expected two service names (subject, observer), found 1"},
                      BadLine{"ThreeNames", "A.Out.Rec.S B.In.Rec.O C.In.Rec.O",
                              "expected two service names (subject, observer), found 3"},
                      BadLine{"ObserverFirst", "B.In.Rec.O A.Out.Rec.S", "\"B.In.Rec.O\" is not a subject service"},
                      BadLine{"SubjectSecond", "A.Out.Rec.S C.Out.Rec.S", "\"C.Out.Rec.S\" is not an observer service"},
                      // Bytes that would act on a terminal or are not text reach the log escaped.
                      BadLine{"ControlBytes", "Z\x1b[2J\x7f.Out.Rec.S B.In.Rec.O",
                              "unknown service \"Z\\x1B[2J\\x7F.Out.Rec.S\""},
                      BadLine{"HighBytes", "A.Out.Rec.S B.In.\xc3\xa9.O", "unknown service \"B.In.\\xC3\\xA9.O\""},
                      // A typo gets the nearest name of its kind and what its object registered.
                      BadLine{"TypoInAKnownObject", "A.Out.Recs.S B.In.Rec.O",
                              "unknown service \"A.Out.Recs.S\" (did you mean \"A.Out.Rec.S\"?); A registered "
                              "A.Out.Rec.S, A.In.Rec.O, A.Sound.Blob.S"},
                      BadLine{"TypoInAnObserver", "A.Out.Rec.S B.Inn.Rec.O",
                              "unknown service \"B.Inn.Rec.O\" (did you mean \"B.In.Rec.O\"?); B registered"},
                      BadLine{"RecordTypesDiffer", "A.Sound.Blob.S B.In.Rec.O",
                              "\"A.Sound.Blob.S\" sends Blob records, but \"B.In.Rec.O\" takes Rec records"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.what); });

// A name as near to several registered names as to any: a guess would be arbitrary, and an
// object that registered nothing has nothing to list.
TEST_F(ConnectionTable, UnknownObjectGetsNoGuess)
{
    EXPECT_EQ(services.ConnectTable("Z.Out.Rec.S B.In.Rec.O\n", "t"), oPARAM_ERROR);
    ASSERT_EQ(w.sink.Lines().size(), 1u);
    EXPECT_EQ(w.sink.Lines()[0].text, "ServiceManager: t:1: unknown service \"Z.Out.Rec.S\"");
}

// A subject meant for one observer: the line that gives it a second one is warned about, with
// why, and still connected; the same observer on another subject is no second observer.
TEST_F(ConnectionTable, SecondObserverOfASingleObserverSubjectIsWarnedAtItsLine)
{
    services.SetSingleObserver("A.Out.Rec.S", "one listener only");
    EXPECT_EQ(services.ConnectTable("A.Out.Rec.S B.In.Rec.O\nC.Out.Rec.S B.In.Rec.O\n\nA.Out.Rec.S C.In.Rec.O\n", "t"),
              oSUCCESS);
    EXPECT_EQ(w.sink.Texts(),
              std::vector<std::string>{
                  "ServiceManager: t:4: warning: A.Out.Rec.S gets a second observer, C.In.Rec.O: one listener only"});
    EXPECT_EQ(services.Connections().size(), 3u);

    // A later table counts the connections made before it.
    w.sink.Clear();
    EXPECT_EQ(services.ConnectTable("A.Out.Rec.S A.In.Rec.O\n", "later"), oSUCCESS);
    EXPECT_TRUE(w.sink.Contains("later:1: warning: A.Out.Rec.S gets a second observer, A.In.Rec.O"));
}

TEST_F(ConnectionTable, UnconnectedServicesAreWarnedOnceEach)
{
    ASSERT_EQ(services.ConnectTable("A.Out.Rec.S B.In.Rec.O\nC.Out.Rec.S A.In.Rec.O\n", "t"), oSUCCESS);
    const std::vector<std::string> unconnected = {"B.Out.Rec.S", "C.In.Rec.O"};
    EXPECT_EQ(services.WarnUnconnected(), unconnected);
    ASSERT_EQ(w.sink.Lines().size(), 2u);
    EXPECT_NE(w.sink.Lines()[0].text.find("warning: service B.Out.Rec.S of object"), std::string::npos)
        << w.sink.Lines()[0].text;
    EXPECT_NE(w.sink.Lines()[0].text.find("is registered but not connected"), std::string::npos);

    // Asked again, the same services are unconnected but not warned about again.
    EXPECT_EQ(services.WarnUnconnected(), unconnected);
    EXPECT_EQ(w.sink.Lines().size(), 2u);
    // A service left out on purpose is counted but not warned about.
    ASSERT_EQ(services.RegisterServiceEntry(OServiceEntry{w.a.GetOID(), TEST_CONTROL}, "A.Spare.Rec.S"), oSUCCESS);
    EXPECT_EQ(services.WarnUnconnected({"A.Spare.Rec.S"}).size(), 3u);
    EXPECT_EQ(w.sink.Lines().size(), 2u);
    EXPECT_TRUE(services.IsConnected("A.Out.Rec.S"));
    EXPECT_FALSE(services.IsConnected("C.In.Rec.O"));
}

// A NUL byte in a file ended the table there unseen; the line holding it is malformed, and said
// once, though binary data that follows would hold one on nearly every line.
TEST_F(ConnectionTable, NulByteInAFileIsAMalformedLine)
{
    const std::string path = ::testing::TempDir() + "nul.connections";
    const char table[] = "A.Out.Rec.S B.In.Rec.O\n\0Z.Out.Rec.S B.In.Rec.O\nC.Out.Rec.S A.In.Rec.O\n\0\n\0\n";
    std::ofstream(path, std::ios::binary).write(table, sizeof(table) - 1);
    EXPECT_EQ(w.platform.ConnectTableFile(path.c_str()), oPARAM_ERROR);
    ASSERT_EQ(w.sink.Lines().size(), 1u);
    EXPECT_NE(w.sink.Lines()[0].text.find(path + ":2: the line holds a NUL byte"), std::string::npos)
        << w.sink.Lines()[0].text;
    EXPECT_TRUE(services.Connections().empty());
}

TEST_F(ConnectionTable, TableThatCannotBeReadIsNamed)
{
    const std::string path = ::testing::TempDir() + "no-such.connections";
    EXPECT_EQ(w.platform.ConnectTableFile(path.c_str()), oNOT_FOUND);
    ASSERT_EQ(w.sink.Lines().size(), 1u);
    EXPECT_NE(w.sink.Lines()[0].text.find("cannot read connection table " + path + ": No such file or directory"),
              std::string::npos)
        << w.sink.Lines()[0].text;
}

TEST_F(ConnectionTable, DestroyRemovesTheObjectsServices)
{
    const int before = services.NumberOfServices();
    OStatus answer = oFAIL;
    EXPECT_EQ(services.SendSystemEvent(w.b.GetOID(), oSYSTEM_EVENT_DESTROY, &answer), oSUCCESS);
    EXPECT_EQ(answer, oSUCCESS);
    EXPECT_EQ(services.NumberOfServices(), before - 2);
    EXPECT_EQ(services.FindService("B.In.Rec.O", nullptr), oNOT_FOUND);
    EXPECT_EQ(services.ConnectTable("A.Out.Rec.S B.In.Rec.O\n", "after"), oPARAM_ERROR);
    EXPECT_TRUE(w.sink.Contains("after:1: unknown service \"B.In.Rec.O\""));
}

}  // namespace
