// A session recording: the set-up of a run, then every delivery, every record sent, every log
// line and everything the program did to the session, in the order they happened, written as the
// run goes (zstd-compressed, memory flat in the session's length) and read back entry by entry.
// docs/session-recording.md describes the file.
#ifndef TOOLS_TOOLKIT_SESSIONRECORD_H
#define TOOLS_TOOLKIT_SESSIONRECORD_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host/core/SessionEvents.h"
#include "host/objects/PlaySession.h"

const char SESSION_RECORD_MAGIC[8] = {'Q', 'V', 'T', 'S', 'E', 'S', 'S', '\n'};
const uint32_t SESSION_RECORD_VERSION = 2;           // what this build writes and the newest it reads
const uint32_t SESSION_RECORD_CALLS_SINCE = 2;       // the first version that holds system calls
const uint32_t SESSION_RECORD_ENTRY_MAX = 1u << 20;  // bytes of one entry's body
const size_t SESSION_RECORD_HEADER_SIZE = 12;        // the magic and the version

// The kinds of entry, one byte each in the file.
enum SessionRecordKind : uint8_t {
    RECORD_SETTING = 'S',     // text: one set-up line, "key\tvalue[\tvalue...]"
    RECORD_OBJECT = 'O',      // an object loaded: oid, name
    RECORD_CONNECTION = 'C',  // a connection made: number, subject, observer, both services
    RECORD_DELIVERY = 'D',    // a message delivered: time, sender, target, selector, the bytes
    RECORD_SENT = 'R',        // a record sent on a connection: time, connection, region, the bytes
    RECORD_ACTION = 'A',      // the program acted on the session: time, action, a command's fields
    RECORD_LOG = 'L',         // a log line: time, source, text
    RECORD_CALL = 'Y',        // a system call: time, caller, call, answer, values, text, bytes taken and answered
    RECORD_END = 'E',         // the run ended: time
};

// The longest text or data a system call entry keeps of what the call took or answered.
const uint32_t SESSION_RECORD_CALL_BYTES_MAX = 1u << 16;

// One entry as read back. Only the fields of its kind are set.
struct SessionRecordEntry {
    SessionRecordKind kind = RECORD_END;
    int64_t time = 0;
    // OBJECT: oid; CONNECTION: number; DELIVERY: sender; SENT: connection; LOG: source; CALL: caller
    int32_t a = 0;
    // CONNECTION: subject; DELIVERY: target object; SENT: region; ACTION: the action; CALL: the call
    int32_t b = 0;
    int32_t c = 0;                                       // CONNECTION: observer; DELIVERY: selector; CALL: status
    int64_t value[4] = {};                               // CALL: its arguments and answers
    std::vector<uint8_t> answer;                         // CALL: data it answered
    int32_t agentID = 0, soundIndex = 0, bufferTag = 0;  // ACTION_SEND_COMMAND
    std::string text;                                    // SETTING, OBJECT's name, LOG, CALL
    std::string subjectService, observerService;         // CONNECTION
    std::vector<uint8_t> bytes;                          // DELIVERY: the message; SENT: the record; CALL: data taken
    bool hasBytes = false;                               // SENT: false when the record did not map
};

// Writes a recording as a subscriber of the session's events. Nothing is kept in memory but one
// compression buffer.
class SessionRecorder : public SessionSubscriber {
public:
    SessionRecorder();
    ~SessionRecorder() override;
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    // Starts the file on `out` (not owned; written from its current position) with the set-up
    // of `settings`: every image and design-data file with a hash of its bytes, the connection
    // table's text, the robot, the speaker, the controller and the fault rules. False with the
    // reason in `error` when a file cannot be read.
    bool Begin(FILE* out, const PlaySettings& settings, std::string& error);
    void Published(const SessionEvent& event) override;
    // Writes the end entry at `time` and finishes the compressed stream. False when anything
    // failed to be written.
    bool Finish(int64_t time);
    bool Failed() const { return failed_; }
    // Why the first write failed, once Failed().
    const std::string& Failure() const { return failure_; }

private:
    void Entry(SessionRecordKind kind, const std::vector<uint8_t>& body);
    void Setting(const std::string& line);
    void Compress(const void* data, size_t size, bool end);
    void Fail(const char* why);

    FILE* out_ = nullptr;
    void* context_ = nullptr;  // ZSTD_CCtx
    std::vector<uint8_t> body_;
    std::vector<uint8_t> compressed_;
    bool failed_ = false;
    std::string failure_;
};

// Reads a recording back, one entry at a time, checking everything it reads.
class SessionRecordReader {
public:
    SessionRecordReader();
    ~SessionRecordReader();
    SessionRecordReader(const SessionRecordReader&) = delete;
    SessionRecordReader& operator=(const SessionRecordReader&) = delete;

    // Opens the file at `path`; false with what is wrong in `error` ("not a session recording",
    // "written by a newer quavertell: format 3, this one reads up to 1").
    bool Open(const std::string& path, std::string& error);
    // Reads from `bytes` (not owned; they must outlast the reader), as Open does from a file.
    bool OpenBytes(const uint8_t* bytes, size_t size, std::string& error);
    // The next entry into `entry`: true; false at the end of the recording (with `error` empty)
    // or, with what is wrong and where in `error`, when the file is cut short or corrupted.
    bool Next(SessionRecordEntry& entry, std::string& error);
    // Entries read so far.
    uint64_t Count() const { return count_; }
    // The format version of the file opened.
    uint32_t Version() const { return version_; }

private:
    bool Fill(size_t want, std::string& error);
    bool Take(void* out, size_t size, std::string& error);
    bool Decode(const uint8_t* body, size_t size, SessionRecordEntry& entry, std::string& error) const;
    bool Start(std::string& error);

    FILE* file_ = nullptr;
    const uint8_t* bytes_ = nullptr;  // OpenBytes
    size_t size_ = 0;
    size_t consumed_ = 0;         // compressed bytes taken from the file or the bytes
    void* context_ = nullptr;     // ZSTD_DCtx
    std::vector<uint8_t> input_;  // compressed bytes read and not decoded yet
    size_t inputPos_ = 0;
    std::vector<uint8_t> output_;  // decoded bytes not taken yet
    size_t outputPos_ = 0;
    bool inputEnded_ = false;
    bool frameEnded_ = true;
    uint64_t count_ = 0;
    uint32_t version_ = 0;
    bool ended_ = false;
};

// The set-up lines of a recording read back into the settings of a run, with the images and
// files as they were named and hashed; false with the reason in `error` for a line it cannot use.
struct RecordedSetup {
    PlaySettings settings;
    struct File {
        std::string role;  // "image", "archive", "design-data", "table"
        std::string key;   // design data: the key
        std::string path;
        uint64_t hash;
    };
    std::vector<File> files;
    std::string tableText;  // the connection table's text; empty: the default table
    bool realTime = false;  // recorded on the wall clock
};
bool ReadSetupLine(const std::string& line, RecordedSetup& setup, std::string& error);

// A 64-bit FNV-1a hash of a file's bytes, to tell whether it changed since it was recorded. False
// with the reason in `error` when it cannot be read.
bool HashFile(const std::string& path, uint64_t* hash, std::string& error);

#endif
