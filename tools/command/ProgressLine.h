// The line on standard error that says how far a long job has come: kept only when standard
// error is a terminal, rewritten in place, and cleared before anything else is written there.
#ifndef TOOLS_COMMAND_PROGRESSLINE_H
#define TOOLS_COMMAND_PROGRESSLINE_H

#include <string>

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
