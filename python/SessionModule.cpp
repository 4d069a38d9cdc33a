// The session half of the Python module: the agent's real object image (and objects of the
// user's own) run in-process on the virtual clock with the host speaker and controller, as the
// host runtime's in-process API runs them; everything a session keeps belongs to its object.
#include <memory>
#include <string>
#include <vector>

#include "agent/TivenAgentRecords.h"
#include "host/objects/PlaySession.h"
#include "python/ModuleParts.h"
#include "tools/toolkit/FileIO.h"
#include "tools/toolkit/SpeakerSamples.h"

namespace py = pybind11;

namespace {

const int64_t MS = 1000;                         // runtime microseconds
const int64_t DEFAULT_BOUND = 3600 * 1000 * MS;  // what run() waits at most for its condition

std::string PathText(const py::object& path) { return py::str(py::module_::import("os").attr("fspath")(path)); }

// One piece as the speaker played it.
struct PieceRecord {
    int64_t time;    // microseconds of the run's clock
    int32_t buffer;  // the shared-memory region the piece came in
    int32_t handoffWord;
    uint16_t samplingRate;
    uint16_t bitsPerSample;
    std::vector<uint8_t> bytes;
};

struct ResultRecord {
    int64_t time;
    TivenAgentResult result;
};

// What a session keeps of its run: the log lines, the pieces and the results.
class SessionCapture : public LogSink, public SoundRecorder {
public:
    void WriteLine(OID source, int, const char* line) override { lines.push_back({source, line}); }
    void Played(const SoundPiece& piece, bool, uint32_t) override
    {
        pieces.push_back({now != nullptr ? now->Now() : 0, piece.region, piece.handoffWord, piece.samplingRate,
                          piece.bitsPerSample, std::vector<uint8_t>(piece.data, piece.data + piece.size)});
        AppendSpeakerSamples(piece, recording);
    }
    void Published(const SessionEvent& event) override
    {
        SoundRecorder::Published(event);
        if (event.kind == EVENT_RESULT) {
            const ResultFacts& result = event.result;
            results.push_back({event.time, TivenAgentResult{result.agentID, result.soundIndex, result.status, 0}});
        }
    }

    struct Line {
        OID source;
        std::string text;
    };
    const MessageRuntime* now = nullptr;
    std::vector<Line> lines;
    std::vector<PieceRecord> pieces;
    std::vector<ResultRecord> results;
    std::vector<int16_t> recording;  // as `play --out` records it: 16-bit at 16000 Hz
};

class PySession {
public:
    PySession(const py::object& archive, const py::object& image, const std::vector<py::object>& images,
              const py::object& table, const py::dict& designData, const std::vector<std::string>& fail,
              int volumeSwitch, int speakerHold, bool controller)
    {
        PlaySettings settings;
        settings.imagePath = image.is_none() ? AgentImagePath() : PathText(image);
        for (const py::object& other : images) settings.otherImages.push_back(PathText(other));
        if (archive.is_none()) {
            settings.archivePath = DemoArchivePath();
        } else if (!archive.is(py::bool_(false))) {
            settings.archivePath = PathText(archive);
        }
        if (!table.is_none()) settings.connectionTablePath = PathText(table);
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
        settings.withController = controller;
        // Commands go as soon as the agent is ready, so that one sent while a sound plays is
        // answered STATUS_BUSY, as on the robot.
        settings.controller.waitForResult = false;
        for (const auto& item : designData) {
            designData_.emplace_back(py::str(item.first), PathText(py::reinterpret_borrow<py::object>(item.second)));
        }
        capture_.reset(new SessionCapture);
        session_.reset(new PlaySession(settings, *capture_));
        capture_->now = &session_->Platform().Runtime();
        session_->Events().Subscribe(*capture_);
        for (const auto& data : designData_) {
            if (session_->Platform().DesignData().AddFile(data.first.c_str(), data.second.c_str()) != oSUCCESS) {
                throw py::value_error("design_data: cannot map '" + data.second + "' under " + data.first + ": " +
                                      LastLogText());
            }
        }
        if (session_->Start() != oSUCCESS) {
            const std::string why = LastLogText();
            session_.reset();
            throw std::runtime_error("the session did not start: " + why);
        }
    }

    void Send(int32_t index, int32_t agentID, int32_t tag) { Running().SendCommand(agentID, index, tag); }

    // Runs for `for_ms` milliseconds of the virtual clock, or until `until(session)` holds, or,
    // with neither, until every command has its result and the speaker has played what it holds.
    bool Run(const py::object& until, const py::object& forMs, py::object self)
    {
        PlaySession& session = Running();
        const int64_t start = session.Platform().Runtime().Now();
        if (!forMs.is_none()) {
            const int64_t duration = static_cast<int64_t>(py::float_(forMs).cast<double>() * MS);
            if (until.is_none()) {
                session.RunUntil([] { return false; }, start + duration);
                return true;
            }
        }
        const int64_t deadline =
            start + (forMs.is_none() ? DEFAULT_BOUND : static_cast<int64_t>(py::float_(forMs).cast<double>() * MS));
        if (!until.is_none()) {
            bool raised = false;
            const bool held = session.RunUntil(
                [&] {
                    if (raised) return true;
                    try {
                        return until(self).cast<bool>();
                    } catch (py::error_already_set&) {
                        raised = true;
                        throw;
                    }
                },
                deadline);
            return held;
        }
        const size_t sent = static_cast<size_t>(session.Controller().CommandsQueued());
        return session.RunUntil(
            [&] {
                return static_cast<size_t>(session.Controller().ResultsReceived()) >= sent &&
                       !session.Driver().IsPlaying();
            },
            deadline);
    }

    void Stop() { Running().StopAgent(); }
    void Start() { Running().StartAgent(); }
    void Close()
    {
        if (session_) {
            session_->Destroy();
            session_.reset();
        }
    }

    double Time() const { return session_ ? session_->Platform().Runtime().Now() / 1000.0 : 0; }

    py::list Results() const
    {
        py::list list;
        for (const ResultRecord& record : capture_->results) {
            py::dict result;
            result["time_ms"] = record.time / 1000.0;
            result["agent_id"] = record.result.agentID;
            result["sound_index"] = record.result.soundIndex;
            result["status"] = record.result.status;
            result["status_name"] = TivenAgentStatusName(record.result.status);
            list.append(result);
        }
        return list;
    }

    py::list Pieces() const
    {
        py::list list;
        for (const PieceRecord& piece : capture_->pieces) {
            py::dict entry;
            entry["time_ms"] = piece.time / 1000.0;
            entry["buffer"] = piece.buffer;
            entry["handoff_word"] = piece.handoffWord;
            entry["sampling_rate"] = piece.samplingRate;
            entry["bits"] = piece.bitsPerSample;
            entry["bytes"] = py::bytes(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
            list.append(entry);
        }
        return list;
    }

    py::object Recording() const
    {
        py::module_ numpy = ImportNumpy();
        const std::vector<int16_t>& samples = capture_->recording;
        py::bytes raw(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
        return numpy.attr("frombuffer")(raw, numpy.attr("int16")).attr("copy")();
    }

    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        for (const SessionCapture::Line& line : capture_->lines) lines.push_back(line.text);
        return lines;
    }

private:
    PlaySession& Running()
    {
        if (!session_) throw std::runtime_error("the session is closed");
        return *session_;
    }
    std::string LastLogText() const
    {
        return capture_->lines.empty() ? std::string("(nothing logged)") : capture_->lines.back().text;
    }

    std::vector<std::pair<std::string, std::string>> designData_;
    std::unique_ptr<SessionCapture> capture_;
    std::unique_ptr<PlaySession> session_;
};

}  // namespace

void AddSessionParts(py::module_& module)
{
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
             "Queues a play command with the controller; it is sent when the agent is ready for it.")
        .def(
            "run",
            [](py::object self, const py::object& until, const py::object& forMs) {
                return self.cast<PySession&>().Run(until, forMs, self);
            },
            py::arg("until") = py::none(), py::arg("for_ms") = py::none(),
            "Runs the session on the virtual clock: for for_ms milliseconds, until until(session) is true (at most "
            "for_ms), or with neither until every command sent has its result and the speaker is idle. True when "
            "the condition held.")
        .def("stop", &PySession::Stop, "Stops the agent, as the robot's system stops an object.")
        .def("start", &PySession::Start, "Starts the agent again.")
        .def("close", &PySession::Close, "Ends the session: stop and destroy to every object.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PySession& session, py::args) { session.Close(); })
        .def_property_readonly("time_ms", &PySession::Time, "The run's clock, in milliseconds.")
        .def_property_readonly("results", &PySession::Results, "The results received, in order.")
        .def_property_readonly("pieces", &PySession::Pieces, "Each piece the speaker played.")
        .def_property_readonly("recording", &PySession::Recording,
                               "Everything the speaker played, as `play --out` records it: a NumPy int16 array at "
                               "16000 Hz.")
        .def_property_readonly("log", &PySession::Log, "The system log's lines, in order.");
}
