// Objects played from a recording, for testing a new build of one object against what the
// recorded one did: each other object of the session is a stand-in with the recorded object's
// OID and name that answers the platform as the recorded object did (its service names, its
// replies to the lifecycle events and the connection handshake, the shared memory it made), and
// the replay sends the object under test, as the stand-ins, what the recorded one was sent, with
// the bytes of the records it mapped. Nothing of the other objects' images is needed.
#ifndef TOOLS_TOOLKIT_STANDINOBJECTS_H
#define TOOLS_TOOLKIT_STANDINOBJECTS_H

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/os/HostPlatform.h"
#include "platform/OObject.h"
#include "tools/toolkit/SessionRecord.h"

// Which recorded delivery an entry of the recording lies in, read in order: a system call lies
// in the last delivery before it.
class RecordedDeliveryTracker {
public:
    void Take(const SessionRecordEntry& entry);
    // Whether a system call of `caller` read now lies in its entry for a platform message (not
    // a timer) or for a message of `underTest`: the messages a stand-in gets in the replay too,
    // and answers from inside its entry.
    bool InAnsweredMessageTo(OID caller, OID underTest) const;
    bool FromPlatform() const { return sender_ == oSYSTEM_OID; }

private:
    int32_t target_ = -1;
    int32_t sender_ = -1;
    int32_t type_ = -1;
};

class StandInObjects {
public:
    // `underTest` names the object run from its new image; every other object the recording
    // holds gets a stand-in.
    explicit StandInObjects(const std::string& underTest);
    ~StandInObjects();
    StandInObjects(const StandInObjects&) = delete;
    StandInObjects& operator=(const StandInObjects&) = delete;

    // Learns the recording entry by entry, in order, before the replay starts.
    void Learn(const SessionRecordEntry& entry);
    // Whether `oid` is played by a stand-in.
    bool Plays(OID oid) const { return oid != underTest_ && names_.count(oid) != 0; }
    // The object under test, once the recording has named it; oINVALID_OID before.
    OID UnderTest() const { return underTest_; }
    // The recorded objects by OID, the one under test among them.
    const std::map<OID, std::string>& Names() const { return names_; }

    // Adds the stand-in of `oid` to `platform` (not owned; it must outlive this) as the next
    // object; false with the reason in `error` when the OID the platform gives is not the one
    // recorded.
    bool Add(HostPlatform& platform, OID oid, std::string& error);

    // During the replay, at the entry's point in the recording: a stand-in's region made or
    // given back outside its own entries (`call`; RecordedDeliveryTracker tells which), a record
    // a stand-in sent (its bytes are written into the region when its notify is sent) and a
    // message a stand-in sent to the object under test.
    static bool MakesRegions(const SessionRecordEntry& call);
    void Call(const SessionRecordEntry& call);
    void RecordSent(const SessionRecordEntry& record);
    void Send(const SessionRecordEntry& delivery);
    // Whether the replay sends this message of a stand-in to the object under test at its point
    // (true), or the stand-in sent it already inside its own entry, as the recorded object did;
    // asked once for each such message, in order.
    bool SentAtItsPoint(const SessionRecordEntry& delivery);

    // Whether a system call of a stand-in, or a record it sent, read now in the replay is one it
    // makes inside its own entry.
    bool InItsEntry(const RecordedDeliveryTracker& tracker, OID caller) const
    {
        return Plays(caller) && tracker.InAnsweredMessageTo(caller, underTest_);
    }

    // Called by a stand-in's entry with the message it got.
    void Delivered(OID oid, const void* message);

private:
    // A call the recorded object made while it handled a platform message; a message it sent
    // to the object under test holds the message's bytes (from its delivery) and its records'.
    struct Step {
        SessionRecordEntry call;
        std::vector<std::vector<uint8_t>> records;
    };
    struct AnsweredMessage {
        std::vector<uint8_t> bytes;  // of a platform message
        std::vector<Step> steps;
        bool fromUnderTest;  // else from the platform
        uint64_t number;     // of a message of the object under test: the how-manyth it sent the stand-in
        bool used;
    };
    // Where a message sent inside a platform message waits for its bytes.
    struct StepPlace {
        OID oid;
        size_t message;
        size_t step;
    };
    struct StandIn;

    // Makes or gives back a region as the caller, replies or sends, as the recorded call did.
    void Perform(const Step& step);
    // Sends `message` as the current object, its records' regions made live and holding `records`.
    void SendAsCurrent(const OServiceEntry& target, std::vector<uint8_t> message,
                       std::deque<std::vector<uint8_t>>* records);
    // The live region of a recorded one; the recorded one itself when none was made for it.
    MemoryRegionID LiveRegion(MemoryRegionID recorded) const;

    std::string underTestName_;
    OID underTest_ = oINVALID_OID;
    HostPlatform* platform_ = nullptr;
    std::map<OID, std::string> names_;
    std::map<OID, std::vector<int32_t>> selectors_;  // what each was delivered to
    // What each stand-in answers: every platform message (the lifecycle, the handshake), and
    // those messages of the object under test that it did something for, so that a long
    // session's stream of them is not kept.
    std::map<OID, std::vector<AnsweredMessage>> messages_;
    std::map<OID, uint64_t> fromUnderTestLearnt_, fromUnderTestReplayed_;
    RecordedDeliveryTracker learning_;
    std::vector<std::unique_ptr<StandIn>> standIns_;
    std::map<MemoryRegionID, MemoryRegionID> regions_;                  // recorded -> live
    std::map<MemoryRegionID, std::deque<std::vector<uint8_t>>> bytes_;  // records not sent yet
    // Each stand-in's messages to the object under test, counted as sent and as delivered: the
    // n-th sent is the n-th delivered.
    std::map<OID, uint64_t> sendsLearnt_, deliveriesLearnt_, deliveriesReplayed_;
    std::map<OID, std::map<uint64_t, StepPlace>> sentInEntry_;  // by the message's number
    std::map<int32_t, OID> subjects_;                           // each connection's subject
    StepPlace lastInEntrySend_ = {oINVALID_OID, 0, 0};
};

#endif
