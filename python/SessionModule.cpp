// The session half of the Python module: the agent's real object image (and objects of the
// user's own) run in-process on the virtual clock with the host speaker and controller, as the
// host runtime's in-process API runs them; everything a session keeps belongs to its object.
#include <errno.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/core/SessionEvents.h"
#include "host/objects/PlaySession.h"
#include "host/objects/SessionReport.h"
#include "host/os/RegularFile.h"
#include "python/ModuleParts.h"
#include "sounddata/SoundArchive.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/SpeakerSamples.h"

namespace py = pybind11;

namespace {

const int64_t MS = 1000;                         // runtime microseconds
const int64_t DEFAULT_BOUND = 3600 * 1000 * MS;  // what run() waits at most for its condition

const double FOR_MS_MAX = 1e9;  // about 11 days, as `run --for` takes at most

// A file the session reads, checked before it starts as the command checks it: one that cannot
// be read is an OSError and an archive that is none a ValueError, each in the command's words.
void RequireReadable(const std::string& path, bool isArchive)
{
    struct stat info;
    const int fd = OpenRegularFile(path.c_str(), &info);
    if (fd < 0) {
        throw OSErrorFor("cannot read '" + path + "': " + RegularFileError(errno));
    }
    uint8_t header[ODA_HEADER_SIZE];
    const ssize_t got = isArchive ? pread(fd, header, sizeof(header), 0) : 0;
    close(fd);
    const std::string problem = isArchive ? ArchiveProblem(header, got > 0 ? static_cast<size_t>(got) : 0) : "";
    if (!problem.empty()) {
        throw ErrorFor(PyExc_ValueError, path + ": " + problem);
    }
}

// for_ms in runtime microseconds; ValueError for a time that is no duration (negative, NaN) or
// longer than FOR_MS_MAX, which the clock's microseconds would not hold as a number.
int64_t RunDuration(const py::object& forMs)
{
    const double ms = py::float_(forMs).cast<double>();
    if (!(ms >= 0 && ms <= FOR_MS_MAX)) {
        throw py::value_error("for_ms " + std::string(py::str(py::repr(forMs))) +
                              " is not a number of milliseconds from 0 to 1e9");
    }
    return static_cast<int64_t>(ms * MS);
}

// A command's 32-bit field as the command line takes it: -2147483648 to 4294967295, the upper
// half the negative numbers' bits; ValueError beyond.
int32_t CommandField(const char* name, int64_t value)
{
    if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) {
        throw py::value_error(std::string(name) + " " + std::to_string(value) +
                              " is not a 32-bit number (-2147483648 to 4294967295)");
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// One piece as the speaker played it.
struct PieceRecord {
    int64_t time;     // microseconds of the run's clock
    int32_t buffer;   // the shared-memory region the piece came in
    int64_t command;  // the command whose sound it is; -1 for none
    int32_t handoffWord;
    uint16_t samplingRate;
    uint16_t bitsPerSample;
    std::vector<uint8_t> bytes;
};

// A result as the controller matched it to its command, or a command that can no longer get one.
struct Outcome {
    int64_t time;
    CommandFacts command;  // command -1: the result answers no command that was open
    bool answered;
    ResultFacts result;    // when answered
    UnansweredReason why;  // when not
};

// What a session keeps of its run, from its events: the log lines, the commands, the pieces
// and the outcomes of the commands.
class SessionCapture : public LogSink, public SoundRecorder {
public:
    void WriteLine(OID, int, const char*) override {}  // the lines come as events, with the others
    void Played(const SoundPiece& piece, bool, uint32_t) override
    {
        pieces.push_back({time, piece.region, piece.command, piece.handoffWord, piece.samplingRate, piece.bitsPerSample,
                          std::vector<uint8_t>(piece.data, piece.data + piece.size)});
        AppendSpeakerSamples(piece, recording);
    }
    void Published(const SessionEvent& event) override
    {
        time = event.time;
        switch (event.kind) {
            case EVENT_PIECE_PLAYED:
                SoundRecorder::Published(event);
                break;
            case EVENT_LOG_LINE:
                lines.push_back(event.log.text);
                break;
            case EVENT_COMMAND_SENT:
                commands.push_back(event.command);
                break;
            case EVENT_RESULT: {
                Outcome outcome = {event.time, CommandFacts{-1, 0, 0, 0}, true, event.result, UNANSWERED_RUN_ENDED};
                if (const CommandFacts* command = Command(event.result.command)) outcome.command = *command;
                outcomes.push_back(outcome);
                break;
            }
            case EVENT_COMMAND_UNANSWERED:
                outcomes.push_back({event.time, event.unanswered.command, false, ResultFacts(), event.unanswered.why});
                break;
            default:
                break;
        }
    }

    const CommandFacts* Command(int64_t number) const
    {
        for (const CommandFacts& command : commands) {
            if (command.command == number) return &command;
        }
        return nullptr;
    }

    int64_t time = 0;
    std::vector<std::string> lines;
    std::vector<CommandFacts> commands;
    std::vector<Outcome> outcomes;
    std::vector<PieceRecord> pieces;
    std::vector<int16_t> recording;  // as `play --out` records it: 16-bit at 16000 Hz
};

class PySession {
public:
    PySession(const py::object& archive, const py::object& image, const std::vector<py::object>& images,
              const py::object& table, const py::dict& designData, const std::vector<std::string>& fail,
              int volumeSwitch, int speakerHold, bool controller)
    {
        PlaySettings settings;
        settings.imagePath = image.is_none() ? AgentImagePath() : PathBytes(image);
        for (const py::object& other : images) settings.otherImages.push_back(PathBytes(other));
        if (archive.is_none()) {
            settings.archivePath = DemoArchivePath();
        } else if (!archive.is(py::bool_(false))) {
            settings.archivePath = PathBytes(archive);
        }
        if (!table.is_none()) settings.connectionTablePath = PathBytes(table);
        for (const std::string& rule : fail) {
            FaultRule parsed;
            std::string error;
            if (ParseFaultRule(rule.c_str(), &parsed, &error) != oSUCCESS) {
                throw py::value_error("fail: " + error);
            }
            settings.faults.push_back(parsed);
        }
        if (volumeSwitch < 0 || volumeSwitch > 3) {
            throw py::value_error("volume_switch " + std::to_string(volumeSwitch) + " is not a position from 0 to 3");
        }
        settings.host.volumeSwitch = static_cast<uint8_t>(volumeSwitch);
        if (speakerHold < 0 || speakerHold > 4) {
            throw py::value_error("speaker_hold " + std::to_string(speakerHold) + " is not a count from 0 to 4");
        }
        settings.speaker.recordHold = speakerHold;
        if (!controller && table.is_none()) {
            throw py::value_error("controller=False leaves the agent's Command and Result services to a table of "
                                  "your own: give table=, the connection table file that connects them");
        }
        settings.withController = controller;
        withController_ = controller;
        // Commands go as soon as the agent is ready, so that one sent while a sound plays is
        // answered STATUS_BUSY, as on the robot.
        settings.controller.waitForResult = false;
        for (const auto& item : designData) {
            const std::string key = py::str(item.first);
            // As --design-data refuses them: a key no object could ask for, and the archive's own.
            if (key.empty()) throw py::value_error("design_data: a key is empty");
            if (key == SOUND_ARCHIVE_KEY) {
                throw py::value_error(std::string("design_data: the sound archive's key ") + SOUND_ARCHIVE_KEY +
                                      " is given with archive=");
            }
            settings.designData.emplace_back(key, PathBytes(py::reinterpret_borrow<py::object>(item.second)));
        }
        if (!settings.archivePath.empty()) RequireReadable(settings.archivePath, true);
        RequireReadable(settings.imagePath, false);
        for (const std::string& other : settings.otherImages) RequireReadable(other, false);
        if (!settings.connectionTablePath.empty()) RequireReadable(settings.connectionTablePath, false);
        for (const auto& item : settings.designData) RequireReadable(item.second, false);
        capture_.reset(new SessionCapture);
        report_.reset(new SessionReport);
        session_.reset(new PlaySession(settings, *capture_));
        session_->Events().Subscribe(*capture_);
        session_->Events().Subscribe(*report_);
        if (session_->Start() != oSUCCESS) {
            const std::string why = LastLogText();
            session_.reset();
            throw ErrorFor(PyExc_RuntimeError, "the session did not start: " + why);
        }
    }

    void Send(int64_t index, int64_t agentID, int64_t tag)
    {
        // Queued with a controller that is not there, the command would wait for ever, unsent.
        if (!withController_) {
            throw std::runtime_error("a session with controller=False has no host controller to send with: its "
                                     "commands come from the objects of your own");
        }
        Running().SendCommand(CommandField("agent_id", agentID), CommandField("index", index),
                              CommandField("tag", tag));
    }

    // Runs for `for_ms` milliseconds of the virtual clock, or until `until(session)` holds, or,
    // with neither, until every command has its result and the speaker has played what it holds.
    bool Run(const py::object& until, const py::object& forMs, py::object self)
    {
        PlaySession& session = Running();
        RefuseInsideRun("run()");
        // until() may send, stop and start, but the run it is asked from must outlive it.
        struct Running {
            bool& flag;
            explicit Running(bool& f) : flag(f) { flag = true; }
            ~Running() { flag = false; }
        } running(inRun_);
        const int64_t start = session.Platform().Runtime().Now();
        const int64_t deadline = start + (forMs.is_none() ? DEFAULT_BOUND : RunDuration(forMs));
        if (!forMs.is_none() && until.is_none()) {
            session.RunUntil([] { return false; }, deadline);
            // Nothing left to do ends the run early; the clock still goes on to the time asked for.
            session.Platform().Runtime().RunUntil(deadline);
            return true;
        }
        if (!until.is_none()) {
            bool raised = false;
            const bool held = session.RunUntil(
                [&] {
                    if (raised) return true;
                    try {
                        return py::bool_(until(self)).cast<bool>();  // any truth value, as `if` takes it
                    } catch (py::error_already_set&) {
                        raised = true;
                        throw;
                    }
                },
                deadline);
            if (!held && !forMs.is_none()) session.Platform().Runtime().RunUntil(deadline);
            return held;
        }
        // A command a stop cut off can no longer get its result: it is settled as the others are.
        return session.RunUntil([&] { return session.Controller().AllSettled() && !session.Driver().IsPlaying(); },
                                deadline);
    }

    void Stop() { Running().StopAgent(); }
    void Start() { Running().StartAgent(); }
    void Close()
    {
        RefuseInsideRun("close()");
        if (session_) {
            session_->Destroy();
            session_.reset();
        }
    }

    double Time() const { return session_ ? session_->Platform().Runtime().Now() / 1000.0 : 0; }

    std::vector<Outcome> Results() const { return capture_->outcomes; }
    std::vector<CommandFacts> Commands() const { return capture_->commands; }
    std::vector<PieceRecord> Pieces() const { return capture_->pieces; }

    py::object Recording() const
    {
        py::module_ numpy = ImportNumpy();
        const std::vector<int16_t>& samples = capture_->recording;
        py::bytes raw(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
        return numpy.attr("frombuffer")(raw, numpy.attr("int16")).attr("copy")();
    }

    // An object's line need not be UTF-8: its other bytes are shown escaped.
    py::list Log() const
    {
        py::list lines;
        for (const std::string& line : capture_->lines) lines.append(ShownText(line));
        return lines;
    }

    // The closing report: what the session left unfinished or lost so far (all of it once closed).
    py::list Report() const
    {
        py::list lines;
        for (const ReportLine& line : report_->Lines()) {
            py::dict entry;
            entry["kind"] = line.kind;
            entry["text"] = ShownText(line.text);
            entry["failing"] = line.failing;
            lines.append(entry);
        }
        return lines;
    }

private:
    PlaySession& Running()
    {
        if (!session_) throw std::runtime_error("the session is closed");
        return *session_;
    }
    void RefuseInsideRun(const char* call) const
    {
        if (inRun_) {
            throw std::runtime_error(std::string(call) +
                                     " inside run()'s until: return True from until, then call it once run() returns");
        }
    }
    std::string LastLogText() const
    {
        return capture_->lines.empty() ? std::string("(nothing logged)") : capture_->lines.back();
    }

    std::unique_ptr<SessionCapture> capture_;
    std::unique_ptr<SessionReport> report_;  // outlives the session, whose end it reports
    std::unique_ptr<PlaySession> session_;
    bool withController_ = true;
    bool inRun_ = false;  // run() is running, and until() may call back into the session
};

}  // namespace

py::object CommandOrNone(const CommandFacts& command)
{
    return command.command < 0 ? py::object(py::none()) : py::cast(command);
}

void AddSessionParts(py::module_& module)
{
    py::class_<CommandFacts>(module, "Command", "A play command as the host controller sent it.")
        .def_readonly("number", &CommandFacts::command, "The command's number: 0 up, in the order sent.")
        .def_readonly("agent_id", &CommandFacts::agentID)
        .def_readonly("sound_index", &CommandFacts::soundIndex)
        .def_readonly("tag", &CommandFacts::bufferTag, "The buffer tag, handed to the speaker with the first piece.")
        .def("__repr__", [](const CommandFacts& c) {
            return "<quavertell.Command " + std::to_string(c.command) + ": index " + std::to_string(c.soundIndex) + ">";
        });

    py::class_<Outcome>(module, "Result",
                        "A result matched to the command it answers, or a command that can no longer get one "
                        "(answered False, with why).")
        .def_property_readonly("time_ms", [](const Outcome& o) { return o.time / 1000.0; })
        .def_property_readonly(
            "command", [](const Outcome& o) { return CommandOrNone(o.command); },
            "The command it answers; None for a result that answers no open command.")
        .def_readonly("answered", &Outcome::answered)
        .def_property_readonly("agent_id",
                               [](const Outcome& o) { return o.answered ? o.result.agentID : o.command.agentID; })
        .def_property_readonly("sound_index",
                               [](const Outcome& o) { return o.answered ? o.result.soundIndex : o.command.soundIndex; })
        .def_property_readonly(
            "status",
            [](const Outcome& o) {
                return o.answered ? py::object(py::int_(o.result.status)) : py::object(py::none());
            },
            "The STATUS_ code; None when unanswered.")
        .def_property_readonly("status_name",
                               [](const Outcome& o) {
                                   return o.answered ? py::object(py::str(TivenAgentStatusName(o.result.status)))
                                                     : py::object(py::none());
                               })
        .def_property_readonly(
            "why",
            [](const Outcome& o) {
                return o.answered ? py::object(py::none()) : py::object(py::str(UnansweredText(o.why)));
            },
            "Why an unanswered command got no result, in words; None when answered.")
        .def("__repr__", [](const Outcome& o) {
            return "<quavertell.Result index " +
                   std::to_string(o.answered ? o.result.soundIndex : o.command.soundIndex) + ": " +
                   (o.answered ? TivenAgentStatusName(o.result.status)
                               : std::string("unanswered, ") + UnansweredText(o.why)) +
                   ">";
        });

    py::class_<PieceRecord>(module, "Piece", "A piece the speaker played.")
        .def_property_readonly("time_ms", [](const PieceRecord& p) { return p.time / 1000.0; })
        .def_readonly("buffer", &PieceRecord::buffer, "The shared-memory region (the sound buffer) it came in.")
        .def_readonly("command", &PieceRecord::command, "The number of the command whose sound it is; -1 for none.")
        .def_readonly("handoff_word", &PieceRecord::handoffWord, "The record's hand-off word (a tag on a first piece).")
        .def_readonly("sampling_rate", &PieceRecord::samplingRate)
        .def_readonly("bits", &PieceRecord::bitsPerSample)
        .def_property_readonly("bytes", [](const PieceRecord& p) {
            return py::bytes(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
        });

    py::class_<PySession>(module, "Session",
                          "A run of the agent's object image, and of objects of your own, in-process on the virtual "
                          "clock, with the host speaker and controller. Use it as a context manager.")
        .def(py::init<const py::object&, const py::object&, const std::vector<py::object>&, const py::object&,
                      const py::dict&, const std::vector<std::string>&, int, int, bool>(),
             py::arg("archive") = py::none(), py::arg("image") = py::none(),
             py::arg("images") = std::vector<py::object>(), py::arg("table") = py::none(),
             py::arg("design_data") = py::dict(), py::arg("fail") = std::vector<std::string>(),
             py::arg("volume_switch") = 0, py::arg("speaker_hold") = 0, py::arg("controller") = true,
             "Starts a session: archive is the sound archive's path (None: the demo archive; False: none), image "
             "the agent's image (None: the one installed with the module), images further object images, table a "
             "connection table file, design_data {key: path} more design data, fail rules as `--fail` takes "
             "them ('NewSoundVectorData@3'), volume_switch 0 to 3, speaker_hold the records the speaker keeps.")
        .def("send", &PySession::Send, py::arg("index"), py::arg("agent_id") = AGENT_ID_SOUND, py::arg("tag") = 0,
             "Queues a play command with the controller; it is sent when the agent is ready for it. RuntimeError "
             "in a session with controller=False.")
        .def(
            "run",
            [](py::object self, const py::object& until, const py::object& forMs) {
                return self.cast<PySession&>().Run(until, forMs, self);
            },
            py::arg("until") = py::none(), py::arg("for_ms") = py::none(),
            "Runs the session on the virtual clock: for for_ms milliseconds (the clock gets there when nothing is left "
            "to do), until until(session) is true (at most for_ms), or with neither until every command sent has its "
            "result, or can no longer get one, and the speaker is idle. True when the condition held.")
        .def("stop", &PySession::Stop, "Stops the agent, as the robot's system stops an object.")
        .def("start", &PySession::Start, "Starts the agent again.")
        .def("close", &PySession::Close, "Ends the session: stop and destroy to every object.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PySession& session, py::args) { session.Close(); })
        .def_property_readonly("time_ms", &PySession::Time, "The run's clock, in milliseconds.")
        .def_property_readonly("results", &PySession::Results,
                               "The results, each matched to its command, and the commands that can no longer get "
                               "one, in the order they were settled.")
        .def_property_readonly("commands", &PySession::Commands, "The commands sent, in order.")
        .def_property_readonly("pieces", &PySession::Pieces, "Each piece the speaker played.")
        .def_property_readonly("recording", &PySession::Recording,
                               "Everything the speaker played, as `play --out` records it: a NumPy int16 array at "
                               "16000 Hz.")
        .def_property_readonly("log", &PySession::Log, "The system log's lines, in order.")
        .def_property_readonly("report", &PySession::Report,
                               "The closing report, as play and run end with it: one dict a line, with kind, text "
                               "and failing (loss or unfinished work, which makes the command exit 1). Complete once "
                               "the session is closed.");
}
