// Writing and reading session recordings: entries of a kind byte, a 32-bit little-endian body
// size and the body, in one zstd stream after a 12-byte header.
#include "tools/toolkit/SessionRecord.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include "host/os/RegularFile.h"
#include "platform/OMessages.h"
#include "sounddata/LittleEndian.h"
#include "tools/toolkit/FileIO.h"

namespace {

// The starting value and multiplier of the standard 64-bit FNV-1a hash. Recordings store hashes
// made with them, so changing either would make an unchanged file look different from what an
// earlier recording holds.
const uint64_t FNV_OFFSET = 14695981039346656037ull;
const uint64_t FNV_PRIME = 1099511628211ull;
const size_t READ_BLOCK = 1 << 16;

// Shifts the lowest byte out first, so the file does not depend on the host's byte order:
// 0x01020304 is written as 04 03 02 01, which ReadLE32 puts together again.
void PutWord(std::vector<uint8_t>& out, uint32_t word)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

// Writes the low half and then the high half, the order in which BodyReader::Long reads them.
// Going through an unsigned value makes the shift of a negative time or argument well defined.
void PutLong(std::vector<uint8_t>& out, int64_t value)
{
    const uint64_t word = static_cast<uint64_t>(value);
    PutWord(out, static_cast<uint32_t>(word));
    PutWord(out, static_cast<uint32_t>(word >> 32));
}

// A length word and then the characters, without a terminator. Null is written as an empty text,
// and a text longer than SESSION_RECORD_CALL_BYTES_MAX is cut there, because strnlen stops looking
// at that point.
void PutText(std::vector<uint8_t>& out, const char* text)
{
    const size_t size = text != nullptr ? strnlen(text, SESSION_RECORD_CALL_BYTES_MAX) : 0;
    PutWord(out, static_cast<uint32_t>(size));
    out.insert(out.end(), text, text + size);
}

void PutBytes(std::vector<uint8_t>& out, const void* bytes, uint32_t size)
{
    // The size goes to zero before the length word is written, so a null pointer gives a
    // consistent empty field and not a length with no bytes behind it.
    if (bytes == nullptr) size = 0;
    PutWord(out, size);
    const uint8_t* start = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), start, start + size);
}

// Pads with zeros to a fixed 16 digits, so 0xab becomes 00000000000000ab. ReadSetupLine refuses a
// hash field of any other length, so the width is part of the format. The 17th character is the
// terminator.
std::string HexHash(uint64_t hash)
{
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Reads the fields of an entry's body in order, each checked against what is left.
class BodyReader {
public:
    BodyReader(const uint8_t* body, size_t size) : at_(body), left_(size) {}

    // Leaves the value and the position alone when fewer than four bytes are left. The other
    // readers are built on this one, so a short body shows up as false and not as a read past its
    // end.
    bool Word(int32_t* value)
    {
        if (left_ < 4) return false;
        *value = static_cast<int32_t>(ReadLE32(at_));
        Skip(4);
        return true;
    }
    bool Long(int64_t* value)
    {
        int32_t low = 0, high = 0;
        // The halves arrive as signed words, so each is made unsigned before it is widened. For
        // 0x00000001FFFFFFFF the low word reads as -1; widened with its sign it would set all the
        // upper bits and lose the high word.
        if (!Word(&low) || !Word(&high)) return false;
        *value = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(low)) |
                                      static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32);
        return true;
    }
    bool Bytes(std::vector<uint8_t>* bytes)
    {
        int32_t size = 0;
        // The length is compared as unsigned, so a stored 0xFFFFFFFF, which Word returns as -1,
        // counts as 4294967295 and is refused. This check has to come before the copy and the Skip
        // below, which rely on it.
        if (!Word(&size) || static_cast<uint32_t>(size) > left_) return false;
        bytes->assign(at_, at_ + static_cast<uint32_t>(size));
        Skip(static_cast<uint32_t>(size));
        return true;
    }
    bool Text(std::string* text)
    {
        std::vector<uint8_t> bytes;
        if (!Bytes(&bytes)) return false;
        text->assign(bytes.begin(), bytes.end());
        return true;
    }
    // Lets Decode refuse a body with bytes left over after its last field, as well as one that is
    // too short.
    bool Done() const { return left_ == 0; }

private:
    void Skip(size_t size)
    {
        at_ += size;
        left_ -= size;
    }
    const uint8_t* at_;
    size_t left_;
};

// Keeps empty fields, so "a\t\tb" gives "a", "" and "b". Even an empty line gives one empty field,
// which is why ReadSetupLine can take the first field without a check.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value)
{
    // Twenty characters are enough for the longest 64-bit value, -9223372036854775808, so anything
    // longer is refused before it is parsed.
    if (text.empty() || text.size() > 20) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number fail.
    errno = 0;
    const long long parsed = strtoll(text.c_str(), &end, 10);
    // Text after the digits leaves end short of the terminator, so "12x" is refused, and so is a
    // lone "-". Both bounds are inclusive, and the value is written only once all the checks pass.
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

}  // namespace

bool HashFile(const std::string& path, uint64_t* hash, std::string& error)
{
    // Read a block at a time rather than mapped: an archive of an hour of sound mapped whole and
    // read through would be resident whole while it is hashed.
    struct stat info;
    const int fd = OpenRegularFile(path.c_str(), &info);
    if (fd < 0) {
        error = "cannot read '" + path + "': " + RegularFileError(errno);
        return false;
    }
    std::vector<uint8_t> block(READ_BLOCK);
    // An empty file therefore hashes to the offset itself, cbf29ce484222325 in the form HexHash
    // writes.
    uint64_t value = FNV_OFFSET;
    for (;;) {
        const ssize_t got = read(fd, block.data(), block.size());
        // A read interrupted by a signal has taken nothing, so it is tried again and not reported
        // as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read '" + path + "': " + strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0) break;
        // The byte is mixed in before the multiplication; that order is what makes this FNV-1a and
        // not FNV-1. The value carries over from block to block, so the block size has no effect
        // on the result.
        for (ssize_t i = 0; i < got; ++i) value = (value ^ block[static_cast<size_t>(i)]) * FNV_PRIME;
    }
    close(fd);
    *hash = value;
    return true;
}

// --- Writing.

// The compression is set up when a recording begins: a run that records nothing does not load
// the library.
SessionRecorder::SessionRecorder() : context_(nullptr) {}

// The context is still null when Begin was never called, as in a run that records nothing.
SessionRecorder::~SessionRecorder()
{
    if (context_ != nullptr) ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(context_));
}

// Writes the plain header and then the set-up as SETTING entries in the compressed stream. Files
// are hashed along the way, so a false return can leave the header and some lines already written
// to the output. A failed write is kept in Failure(), while an unreadable file is described in the
// error argument.
bool SessionRecorder::Begin(FILE* out, const PlaySettings& settings, std::string& error)
{
    if (context_ == nullptr) {
        context_ = ZSTD_createCCtx();
        // A checksum of the frame's content, which the reader checks at its end: a byte changed
        // in the compressed stream can decode to other entries that are well-formed.
        ZSTD_CCtx_setParameter(static_cast<ZSTD_CCtx*>(context_), ZSTD_c_checksumFlag, 1);
    }
    out_ = out;
    compressed_.resize(ZSTD_CStreamOutSize());
    uint8_t header[SESSION_RECORD_HEADER_SIZE];
    memcpy(header, SESSION_RECORD_MAGIC, sizeof(SESSION_RECORD_MAGIC));
    // The version follows the eight magic bytes, lowest byte first: version 2 is stored as 02 00
    // 00 00. The header stays outside the compressed stream, so Start can check it without
    // decoding anything.
    for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(SESSION_RECORD_VERSION >> (8 * i));
    if (fwrite(header, 1, sizeof(header), out_) != sizeof(header)) Fail(strerror(errno));

    // Builds role, key, path and hash separated by tabs, leaving out the key and its tab when the
    // key is empty. An image line thus has three fields and a design-data line four, and
    // ReadSetupLine counts on those positions.
    auto file = [&](const std::string& role, const std::string& key, const std::string& path) {
        uint64_t hash = 0;
        if (!HashFile(path, &hash, error)) return false;
        Setting(role + "\t" + (key.empty() ? "" : key + "\t") + path + "\t" + HexHash(hash));
        return true;
    };
    const HostSettings& host = settings.host;
    Setting(std::string("clock\t") + (host.clock == CLOCK_WALL ? "wall" : "virtual"));
    Setting("robot-design\t" + host.robotDesign);
    Setting("volume-switch\t" + std::to_string(host.volumeSwitch));
    Setting("queue-capacity\t" + std::to_string(host.queueCapacity));
    Setting("speaker-queue\t" + std::to_string(settings.speaker.queueLength));
    Setting("speaker-hold\t" + std::to_string(settings.speaker.recordHold));
    Setting("controller\t" + std::to_string(settings.withController ? 1 : 0));
    Setting("wait-for-result\t" + std::to_string(settings.controller.waitForResult ? 1 : 0));
    Setting("assert-result-ready\t" + std::to_string(settings.controller.assertResultReady ? 1 : 0));
    Setting("controller-capacity\t" + std::to_string(settings.controller.capacity));
    // Each rule gets a line of its own, and ReadSetupLine appends them as they come, so the order
    // of the rules survives.
    for (const FaultRule& rule : settings.faults) {
        Setting("fault\t" + std::to_string(rule.call) + "\t" + std::to_string(rule.nth) + "\t" +
                std::to_string(rule.status));
    }
    // The main image has to be written before the others: ReadSetupLine takes the first image line
    // as the main one and later ones as the rest.
    if (!file("image", "", settings.imagePath)) return false;
    for (const std::string& image : settings.otherImages) {
        if (!file("image", "", image)) return false;
    }
    if (!settings.archivePath.empty() && !file("archive", "", settings.archivePath)) return false;
    for (const auto& item : settings.designData) {
        if (!file("design-data", item.first, item.second)) return false;
    }
    // The table is stored as text and not as a hash, so the recording carries the connections
    // themselves. The built-in table is used unless the settings name a file.
    std::string table = PlayConnectionTable();
    if (!settings.connectionTablePath.empty()) {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(settings.connectionTablePath, bytes, error)) {
            error = "cannot read '" + settings.connectionTablePath + "': " + error;
            return false;
        }
        table.assign(bytes.begin(), bytes.end());
        Setting("table\t" + settings.connectionTablePath);
    }
    // The text may hold tabs and line breaks of its own, since the reader takes everything after
    // the first tab of this line as the table.
    Setting("table-text\t" + table);
    return !failed_;
}

void SessionRecorder::Setting(const std::string& line)
{
    body_.clear();
    body_.insert(body_.end(), line.begin(), line.end());
    Entry(RECORD_SETTING, body_);
}

void SessionRecorder::Published(const SessionEvent& event)
{
    // Events are ignored before Begin, after Finish has cleared out_, and once a write has failed.
    // The session itself carries on either way.
    if (out_ == nullptr || failed_) return;
    body_.clear();
    // Each case writes its fields in the order Decode reads them for that kind, with nothing in
    // the file to name them. A field added, removed or moved here needs the same change there and
    // a way to tell the versions apart.
    switch (event.kind) {
        case EVENT_OBJECT_LOADED:
            PutWord(body_, static_cast<uint32_t>(event.object.oid));
            PutText(body_, event.object.name);
            Entry(RECORD_OBJECT, body_);
            break;
        case EVENT_CONNECTION_MADE: {
            const ConnectionFacts& c = event.connection;
            PutWord(body_, static_cast<uint32_t>(c.connection));
            PutWord(body_, static_cast<uint32_t>(c.subject));
            PutWord(body_, static_cast<uint32_t>(c.observer));
            PutText(body_, c.subjectService);
            PutText(body_, c.observerService);
            Entry(RECORD_CONNECTION, body_);
            break;
        }
        case EVENT_MESSAGE_DELIVERING: {
            const DeliveryFacts& d = event.delivery;
            PutLong(body_, event.time);
            PutWord(body_, static_cast<uint32_t>(d.sender));
            PutWord(body_, static_cast<uint32_t>(d.target.oid));
            PutWord(body_, static_cast<uint32_t>(d.target.selector));
            PutBytes(body_, d.message, d.size);
            Entry(RECORD_DELIVERY, body_);
            break;
        }
        case EVENT_RECORD_SENT: {
            const RecordFacts& r = event.record;
            PutLong(body_, event.time);
            PutWord(body_, static_cast<uint32_t>(r.connection));
            PutWord(body_, static_cast<uint32_t>(r.region));
            // The extra word keeps a record that was not mapped apart from one that was mapped but
            // holds no bytes; both have a length of zero. It comes back as hasBytes.
            PutWord(body_, r.bytes != nullptr ? 1 : 0);
            PutBytes(body_, r.bytes, r.bytes != nullptr ? r.size : 0);
            Entry(RECORD_SENT, body_);
            break;
        }
        case EVENT_HOST_ACTION: {
            const HostActionFacts& a = event.hostAction;
            PutLong(body_, event.time);
            PutWord(body_, a.action);
            PutWord(body_, static_cast<uint32_t>(a.agentID));
            PutWord(body_, static_cast<uint32_t>(a.soundIndex));
            PutWord(body_, static_cast<uint32_t>(a.bufferTag));
            Entry(RECORD_ACTION, body_);
            break;
        }
        case EVENT_SYSTEM_CALL: {
            // With the text and both data fields at their limit, the body is 52 bytes of fixed
            // fields plus three times 65540, 196672 in all, well under the 1048576 the reader
            // accepts for one entry.
            const SystemCallFacts& c = event.call;
            PutLong(body_, event.time);
            PutWord(body_, static_cast<uint32_t>(c.caller));
            PutWord(body_, c.call);
            PutWord(body_, static_cast<uint32_t>(c.status));
            // Decode reads exactly four values here, so the array in SystemCallFacts has to keep
            // that length.
            for (int64_t value : c.value) PutLong(body_, value);
            PutText(body_, c.text);
            // A call's data is small (a reply, a primitive's parameter); an oversize one is cut,
            // which the size values of the call still tell.
            PutBytes(body_, c.bytes, c.size < SESSION_RECORD_CALL_BYTES_MAX ? c.size : SESSION_RECORD_CALL_BYTES_MAX);
            PutBytes(body_, c.answer,
                     c.answerSize < SESSION_RECORD_CALL_BYTES_MAX ? c.answerSize : SESSION_RECORD_CALL_BYTES_MAX);
            Entry(RECORD_CALL, body_);
            break;
        }
        case EVENT_LOG_LINE:
            PutLong(body_, event.time);
            PutWord(body_, static_cast<uint32_t>(event.log.source));
            PutText(body_, event.log.text);
            Entry(RECORD_LOG, body_);
            break;
        default:
            break;
    }
}

// Returns false if no recording is under way, so a second call does not write a second end. The
// output file is not closed here; it remains the caller's.
bool SessionRecorder::Finish(int64_t time)
{
    if (out_ == nullptr) return false;
    body_.clear();
    PutLong(body_, time);
    Entry(RECORD_END, body_);
    // Ends the zstd frame and pushes out what the compressor still holds. Without this the tail of
    // the session would be missing and the reader would find the stream cut short.
    Compress(nullptr, 0, true);
    out_ = nullptr;
    return !failed_;
}

void SessionRecorder::Entry(SessionRecordKind kind, const std::vector<uint8_t>& body)
{
    // The kind byte and the size go ahead of the body, so the reader knows how much to collect
    // before it decodes. A body of 300 bytes has the size bytes 2c 01 00 00.
    uint8_t head[5] = {kind};
    const uint32_t size = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<uint8_t>(size >> (8 * i));
    Compress(head, sizeof(head), false);
    Compress(body.data(), body.size(), false);
}

void SessionRecorder::Fail(const char* why)
{
    // Keeps the first reason, since later failures are often just its consequences.
    if (!failed_) failure_ = why;
    failed_ = true;
}

// Feeds the data to zstd and writes whatever comes out, reusing one output buffer. Many calls
// write nothing, because zstd gathers input until it has enough for a block.
void SessionRecorder::Compress(const void* data, size_t size, bool end)
{
    ZSTD_inBuffer input = {data, size, 0};
    ZSTD_CCtx* context = static_cast<ZSTD_CCtx*>(context_);
    for (;;) {
        ZSTD_outBuffer output = {compressed_.data(), compressed_.size(), 0};
        const size_t left = ZSTD_compressStream2(context, &output, &input, end ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(left)) {
            Fail(ZSTD_getErrorName(left));
            return;
        }
        if (output.pos > 0 && fwrite(compressed_.data(), 1, output.pos, out_) != output.pos) Fail(strerror(errno));
        // The two modes finish differently. While the recording goes on, it is enough that zstd
        // has taken all the input; at the end, the loop goes on until zstd reports nothing left to
        // flush, which can take several buffers.
        if (end ? left == 0 : input.pos == input.size) return;
    }
}

// --- Reading.

SessionRecordReader::SessionRecordReader() : context_(ZSTD_createDCtx()) {}

SessionRecordReader::~SessionRecordReader()
{
    ZSTD_freeDCtx(static_cast<ZSTD_DCtx*>(context_));
    // Closing the stream also closes the descriptor that fdopen took over in Open. With OpenBytes
    // there is no file, and the bytes stay with the caller.
    if (file_ != nullptr) fclose(file_);
}

bool SessionRecordReader::Open(const std::string& path, std::string& error)
{
    struct stat info;
    const int fd = OpenRegularFile(path.c_str(), &info);
    if (fd < 0) {
        error = "cannot read '" + path + "': " + RegularFileError(errno);
        return false;
    }
    file_ = fdopen(fd, "rb");
    if (file_ == nullptr) {
        error = "cannot read '" + path + "': " + strerror(errno);
        return false;
    }
    return Start(error);
}

bool SessionRecordReader::OpenBytes(const uint8_t* bytes, size_t size, std::string& error)
{
    bytes_ = bytes;
    size_ = size;
    return Start(error);
}

bool SessionRecordReader::Start(std::string& error)
{
    uint8_t header[SESSION_RECORD_HEADER_SIZE];
    size_t got = 0;
    // Whether file_ is set decides here and in Fill where the compressed bytes come from; past
    // that point both sources are handled alike. consumed_ starts with the header counted, so it
    // is a position in the whole recording.
    if (file_ != nullptr) {
        got = fread(header, 1, sizeof(header), file_);
        consumed_ = got;
    } else {
        got = size_ < sizeof(header) ? size_ : sizeof(header);
        if (got > 0) memcpy(header, bytes_, got);
        consumed_ = got;
    }
    // The magic is checked before the full header length, so that fewer than eight bytes are
    // reported as not being a recording, and 8 to 11 bytes with the right start as one that is cut
    // short.
    if (got < sizeof(SESSION_RECORD_MAGIC) || memcmp(header, SESSION_RECORD_MAGIC, sizeof(SESSION_RECORD_MAGIC)) != 0) {
        error = "not a session recording (it does not begin as one)";
        return false;
    }
    if (got < sizeof(header)) {
        error = "cut short inside its 12-byte header";
        return false;
    }
    const uint32_t version = ReadLE32(header + 8);
    version_ = version;
    if (version == 0 || version > SESSION_RECORD_VERSION) {
        error = "written by a newer quavertell: format " + std::to_string(version) + ", this one reads up to " +
                std::to_string(SESSION_RECORD_VERSION);
        return false;
    }
    input_.reserve(READ_BLOCK);
    output_.reserve(ZSTD_DStreamOutSize());
    return true;
}

// Decodes until `want` bytes are waiting in output_; false at the end of the input (error empty)
// or on a corrupted stream.
bool SessionRecordReader::Fill(size_t want, std::string& error)
{
    ZSTD_DCtx* context = static_cast<ZSTD_DCtx*>(context_);
    while (output_.size() - outputPos_ < want) {
        if (outputPos_ > 0) {
            // Drops the bytes Take has already handed out before more are added, which keeps the
            // buffer near the size of one entry however long the session is.
            output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(outputPos_));
            outputPos_ = 0;
        }
        if (inputPos_ == input_.size()) {
            if (inputEnded_) {
                // The input may run out between frames or inside one. Only the latter is an error
                // here; otherwise the error stays empty and Next, which knows where it is in an
                // entry, words the message. frameEnded_ starts true so that a file with nothing
                // after its header counts as the former.
                if (!frameEnded_) error = "the compressed stream is cut short at byte " + std::to_string(consumed_);
                return false;
            }
            input_.resize(READ_BLOCK);
            size_t got = 0;
            if (file_ != nullptr) {
                got = fread(input_.data(), 1, READ_BLOCK, file_);
                if (got == 0 && ferror(file_)) {
                    error = std::string("cannot read the file: ") + strerror(errno);
                    return false;
                }
            } else {
                // For bytes in memory, consumed_ is also the read position, since the header was
                // counted in Start.
                got = size_ - consumed_ < READ_BLOCK ? size_ - consumed_ : READ_BLOCK;
                if (got > 0) memcpy(input_.data(), bytes_ + consumed_, got);
            }
            input_.resize(got);
            inputPos_ = 0;
            if (got == 0) {
                // Goes round once more, so that the end of the input is judged in one place, the
                // branch above.
                inputEnded_ = true;
                continue;
            }
            consumed_ += got;
        }
        const size_t have = output_.size();
        // Makes room behind the bytes still waiting, and the second resize trims it to what was
        // really decoded. The waiting bytes keep their place in front.
        output_.resize(have + ZSTD_DStreamOutSize());
        ZSTD_inBuffer input = {input_.data(), input_.size(), inputPos_};
        ZSTD_outBuffer output = {output_.data() + have, ZSTD_DStreamOutSize(), 0};
        const size_t result = ZSTD_decompressStream(context, &output, &input);
        output_.resize(have + output.pos);
        if (ZSTD_isError(result)) {
            // Takes off the part of the block zstd has not used. With the 12-byte header and one
            // full block read, consumed_ is 65548; if zstd stopped at 100 in the block, 65436 are
            // unused and byte 112 is reported.
            error = std::string("corrupted compressed data near byte ") +
                    std::to_string(consumed_ - (input.size - input.pos)) + ": " + ZSTD_getErrorName(result);
            return false;
        }
        // zstd returns zero only when a frame is fully decoded and flushed, so this tells a
        // complete stream from a cut one when the input runs out.
        frameEnded_ = result == 0;
        inputPos_ = input.pos;
    }
    return true;
}

bool SessionRecordReader::Take(void* out, size_t size, std::string& error)
{
    if (!Fill(size, error)) return false;
    memcpy(out, output_.data() + outputPos_, size);
    // Only the position moves; the bytes stay in the buffer until Fill needs room. When Fill fails
    // nothing is taken.
    outputPos_ += size;
    return true;
}

bool SessionRecordReader::Next(SessionRecordEntry& entry, std::string& error)
{
    error.clear();
    // Once the end entry has been read, the cleared error together with false tells the caller
    // that the recording ended as it should.
    if (ended_) return false;
    uint8_t head[5];
    // The kind byte is fetched by itself so that a stream stopping between two entries gets a
    // different message from one stopping inside an entry.
    if (!Take(head, 1, error)) {
        if (error.empty()) error = "the recording ends without its end entry, after entry " + std::to_string(count_);
        return false;
    }
    if (!Take(head + 1, 4, error)) {
        if (error.empty()) error = "cut short inside entry " + std::to_string(count_ + 1);
        return false;
    }
    const uint32_t size = ReadLE32(head + 1);
    // The size comes from the file, so it is checked before that much memory is allocated. A body
    // of exactly the maximum is still accepted.
    if (size > SESSION_RECORD_ENTRY_MAX) {
        error = "entry " + std::to_string(count_ + 1) + " claims " + std::to_string(size) + " bytes, more than the " +
                std::to_string(SESSION_RECORD_ENTRY_MAX) + " an entry may have";
        return false;
    }
    std::vector<uint8_t> body(size);
    if (size > 0 && !Take(body.data(), size, error)) {
        if (error.empty()) error = "cut short inside entry " + std::to_string(count_ + 1);
        return false;
    }
    // Starts from the defaults, so no field of the entry read before shows through in a caller's
    // reused object.
    entry = SessionRecordEntry();
    entry.kind = static_cast<SessionRecordKind>(head[0]);
    if (!Decode(body.data(), body.size(), entry, error)) {
        error = "entry " + std::to_string(count_ + 1) + ": " + error;
        return false;
    }
    // Counted only after a successful decode, which is why the messages above name the failing
    // entry as count_ + 1.
    ++count_;
    if (entry.kind == RECORD_END) ended_ = true;
    return true;
}

bool SessionRecordReader::Decode(const uint8_t* body, size_t size, SessionRecordEntry& entry, std::string& error) const
{
    BodyReader read(body, size);
    bool ok = true;
    // A kind a version did not have is as unknown in a file of that version as any other.
    const bool known = entry.kind != RECORD_CALL || version_ >= SESSION_RECORD_CALLS_SINCE;
    // No kind has the value 0, so a system call in an older version's file falls to the default
    // case, which still reports the byte that was actually there.
    switch (known ? entry.kind : 0) {
        case RECORD_SETTING:
            // The whole body is the text, with no length word, so any size is well-formed and the
            // check after the switch does not apply.
            entry.text.assign(body, body + size);
            return true;
        case RECORD_OBJECT:
            ok = read.Word(&entry.a) && read.Text(&entry.text);
            break;
        case RECORD_CONNECTION:
            ok = read.Word(&entry.a) && read.Word(&entry.b) && read.Word(&entry.c) &&
                 read.Text(&entry.subjectService) && read.Text(&entry.observerService);
            break;
        case RECORD_DELIVERY:
            // The chain stops at the first field that does not fit. The message must also hold at
            // least a whole OMessageHeader, so a caller can look at the header without checking
            // the size again.
            ok = read.Long(&entry.time) && read.Word(&entry.a) && read.Word(&entry.b) && read.Word(&entry.c) &&
                 read.Bytes(&entry.bytes) && entry.bytes.size() >= sizeof(OMessageHeader);
            break;
        case RECORD_SENT: {
            int32_t mapped = 0;
            ok = read.Long(&entry.time) && read.Word(&entry.a) && read.Word(&entry.b) && read.Word(&mapped) &&
                 read.Bytes(&entry.bytes);
            entry.hasBytes = mapped != 0;
            break;
        }
        case RECORD_ACTION:
            // The action must lie within the range of known actions, so a consumer can treat the
            // number as one of them.
            ok = read.Long(&entry.time) && read.Word(&entry.b) && read.Word(&entry.agentID) &&
                 read.Word(&entry.soundIndex) && read.Word(&entry.bufferTag) && entry.b >= ACTION_SEND_COMMAND &&
                 entry.b <= ACTION_DESTROY;
            break;
        case RECORD_LOG:
            ok = read.Long(&entry.time) && read.Word(&entry.a) && read.Text(&entry.text);
            break;
        case RECORD_END:
            ok = read.Long(&entry.time);
            break;
        case RECORD_CALL:
            // Fields in the order Published writes them. The call number is checked against
            // SYSCALL_COUNT, so it can be used as an index below that bound.
            ok = read.Long(&entry.time) && read.Word(&entry.a) && read.Word(&entry.b) && read.Word(&entry.c) &&
                 read.Long(&entry.value[0]) && read.Long(&entry.value[1]) && read.Long(&entry.value[2]) &&
                 read.Long(&entry.value[3]) && read.Text(&entry.text) && read.Bytes(&entry.bytes) &&
                 read.Bytes(&entry.answer) && entry.b >= 0 && entry.b < SYSCALL_COUNT;
            break;
        default: {
            char text[64];
            snprintf(text, sizeof(text), "unknown kind 0x%02x", static_cast<unsigned>(entry.kind));
            error = text;
            return false;
        }
    }
    // Reached by each known kind except SETTING. A failed field and unread bytes at the end are
    // both treated as a malformed entry.
    if (!ok || !read.Done()) {
        error = std::string("a malformed '") + static_cast<char>(entry.kind) + "' entry of " + std::to_string(size) +
                " bytes";
        return false;
    }
    return true;
}

// --- The set-up.

bool ReadSetupLine(const std::string& line, RecordedSetup& setup, std::string& error)
{
    // Meant to be called for one SETTING line after another with the same setup: faults, images
    // and design data add up, while a repeated single setting replaces the earlier value.
    const std::vector<std::string> f = SplitTabs(line);
    const std::string& key = f[0];
    PlaySettings& s = setup.settings;
    int64_t n = 0;
    // Leaves the parsed number in n for the branch that asked. A missing field is reported in the
    // same way as a bad number.
    auto number = [&](size_t i, int64_t low, int64_t high) {
        if (i >= f.size() || !ParseNumber(f[i], low, high, &n)) {
            error = "set-up line '" + key + "' holds a bad number";
            return false;
        }
        return true;
    };
    // The path is at the given index and the hash must be the last field after it: an image line
    // has its path at 1 and three fields, a design-data line has it at 2 and four. The file goes
    // into setup.files with its recorded hash, for comparing with the file as it is now.
    auto hashed = [&](const std::string& role, const std::string& fileKey, size_t at) {
        if (f.size() != at + 2 || f[at + 1].size() != 16) {
            error = "set-up line '" + key + "' is malformed";
            return false;
        }
        RecordedSetup::File file = {role, fileKey, f[at], strtoull(f[at + 1].c_str(), nullptr, 16)};
        setup.files.push_back(file);
        return true;
    };
    if (key == "clock") {
        // The clock is noted in realTime and not in the host settings, so the caller decides how
        // to run it. Any value but "wall" counts as virtual.
        setup.realTime = f.size() > 1 && f[1] == "wall";
    } else if (key == "robot-design" && f.size() == 2) {
        s.host.robotDesign = f[1];
    } else if (key == "volume-switch") {
        if (!number(1, 0, 255)) return false;
        s.host.volumeSwitch = static_cast<uint8_t>(n);
    } else if (key == "queue-capacity") {
        if (!number(1, 1, 1 << 20)) return false;
        s.host.queueCapacity = static_cast<int>(n);
    } else if (key == "speaker-queue") {
        if (!number(1, 1, 1 << 10)) return false;
        s.speaker.queueLength = static_cast<int>(n);
    } else if (key == "speaker-hold") {
        if (!number(1, 0, 1 << 10)) return false;
        s.speaker.recordHold = static_cast<int>(n);
    } else if (key == "controller" || key == "wait-for-result" || key == "assert-result-ready") {
        if (!number(1, 0, 1)) return false;
        (key == "controller"        ? s.withController
         : key == "wait-for-result" ? s.controller.waitForResult
                                    : s.controller.assertResultReady) = n != 0;
    } else if (key == "controller-capacity") {
        if (!number(1, 1, 1 << 24)) return false;
        s.controller.capacity = static_cast<int>(n);
    } else if (key == "fault") {
        FaultRule rule;
        // The bound keeps the cast below within the known calls. The next two ranges cover all of
        // uint32_t and int32_t, the types those fields are cast from.
        if (!number(1, 0, OPENR_CALL_COUNT - 1)) return false;
        rule.call = static_cast<OPENRCall>(n);
        if (!number(2, 0, UINT32_MAX)) return false;
        rule.nth = static_cast<uint32_t>(n);
        if (!number(3, INT32_MIN, INT32_MAX)) return false;
        rule.status = static_cast<OStatus>(n);
        s.faults.push_back(rule);
    } else if (key == "image") {
        // The first image line fills imagePath and each later one is appended to otherImages,
        // matching the order in which Begin writes them.
        if (!hashed("image", "", 1)) return false;
        (s.imagePath.empty() ? s.imagePath : (s.otherImages.push_back(""), s.otherImages.back())) = f[1];
    } else if (key == "archive") {
        if (!hashed("archive", "", 1)) return false;
        s.archivePath = f[1];
    } else if (key == "design-data") {
        // The key is fetched before hashed has checked the number of fields, hence the test here.
        // After it succeeds there are exactly four, so the two used below exist.
        if (!hashed("design-data", f.size() > 1 ? f[1] : "", 2)) return false;
        s.designData.emplace_back(f[1], f[2]);
    } else if (key == "table" && f.size() == 2) {
        s.connectionTablePath = f[1];
    } else if (key == "table-text") {
        // Cut from the raw line and not from the split fields, because the table's own tabs have
        // been split apart there.
        setup.tableText = line.substr(line.find('\t') + 1);
    } else {
        // A setting this reader does not know is refused and not skipped, as the run could
        // otherwise differ from the recorded one without notice.
        error = "unknown set-up line '" + key + "'";
        return false;
    }
    return true;
}
