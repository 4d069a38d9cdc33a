// The line on standard error that says how far a long job has come: kept only when standard
// error is a terminal, rewritten in place, and cleared before anything else is written there.
#ifndef TOOLS_COMMAND_PROGRESSLINE_H
#define TOOLS_COMMAND_PROGRESSLINE_H

#include <string>

// "42% of 30:00.0 at 25.3x real time, 0:41 left": how far a job over `total` seconds of sound
// has come, `done` seconds of it after `elapsed` seconds of wall time, with the rate (sound
// seconds per wall second) and the time left at that rate, as sox shows them.
std::string SoundProgressText(double done, double total, double elapsed);

class ProgressLine {
public:
    // Shown only when standard error is a terminal.
    ProgressLine();

    bool Shown() const { return terminal_; }
    // Replaces the line with `text`.
    void Show(const std::string& text);
    // Takes the line away, when one is there.
    void Clear();

private:
    bool terminal_;
    bool showing_ = false;
};

#endif
