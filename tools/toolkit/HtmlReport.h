// A picture of what the speaker got: one self-contained HTML page (no network, no outside script)
// with the recording's waveform on the run's timeline, every command, result, stop and start of
// the agent marked on it, the buffer each piece came in beneath, zoomable, and the closing
// summary's numbers. Built from the session's events as the run goes; written when it ends.
#ifndef TOOLS_TOOLKIT_HTMLREPORT_H
#define TOOLS_TOOLKIT_HTMLREPORT_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "host/core/SessionEvents.h"

class HtmlReport : public SessionSubscriber {
public:
    // `title` heads the page, as in "quavertell play".
    explicit HtmlReport(std::string title = "quavertell") : title_(std::move(title)) {}

    void Published(const SessionEvent& event) override;

    // Adds a line of the closing summary, as "played 1.50 s of sound".
    void AddSummary(const std::string& line) { summary_.push_back(line); }

    // The whole page.
    std::string Page() const;

    // Marks of each kind so far: what the page's own script reports it drew.
    size_t Commands() const { return commands_.size(); }
    size_t Results() const { return results_.size(); }
    size_t Lifecycle() const { return lifecycle_.size(); }

private:
    struct Piece {
        int64_t time;             // when it played, runtime microseconds
        int32_t buffer;           // which of the agent's buffers it came in, 0 up in the order first seen
        int64_t command;          // the command whose sound it is; -1 none
        int16_t low[4], high[4];  // the samples' extremes in each quarter of the piece
    };
    struct Mark {
        int64_t time;
        int64_t command;
        int32_t soundIndex;
        int32_t status;  // results: the status; commands: -1
    };
    struct Change {  // of the agent's lifecycle
        int64_t time;
        bool start;  // false: stop
    };

    void AddPiece(const SessionEvent& event);

    std::string title_;
    std::vector<Piece> pieces_;
    std::vector<MemoryRegionID> buffers_;  // the regions seen, in the order first seen
    std::vector<Mark> commands_;
    std::vector<Mark> results_;
    std::vector<Change> lifecycle_;
    std::vector<std::string> summary_;
    int64_t end_ = 0;               // the last event's time
    std::vector<int16_t> samples_;  // the piece being read
};

#endif
