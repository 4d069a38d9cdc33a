// Trying risky work in a short-lived child process first: loading an image that may be corrupted,
// or letting a third-party library read a file from outside. A fault or a hang there ends only
// the child; this process learns how it ended and what it said.
#ifndef HOST_OS_CHILDTRIAL_H
#define HOST_OS_CHILDTRIAL_H

#include <stddef.h>

#include <functional>
#include <string>

enum ChildTrialEnd {
    CHILD_TRIAL_NOT_STARTED,  // no child could be made (startError says why)
    CHILD_TRIAL_EXITED,       // the child ended by exit (code: its status)
    CHILD_TRIAL_KILLED,       // a signal ended it (code: the signal)
    CHILD_TRIAL_TIMED_OUT,    // it had not closed its answer within the limit, and was killed
};

struct ChildTrial {
    ChildTrialEnd end = CHILD_TRIAL_NOT_STARTED;
    int code = 0;
    std::string answer;     // the first CHILD_TRIAL_TEXT_MAX bytes the child wrote on its answer
    std::string errorLine;  // the first line it wrote on its standard error that is not blank,
                            // escaped; "" for none
    std::string startError;
};

const size_t CHILD_TRIAL_TEXT_MAX = 1024;

// Runs `work` in a child process, given the descriptor of its answer. In the child the fault
// signals end it at once, whatever handlers this process installed (a sanitizer's or a fuzzer's
// would report the work's fault as this program's own), and its standard error is kept for
// errorLine. When `work` returns the child ends with _exit(0), running none of this process's exit
// handlers; work that must end otherwise ends the child itself. Waits until the child has closed
// its answer (by ending) or `limitMilliseconds` have passed, then for the child to end.
ChildTrial RunChildTrial(const std::function<void(int answer)>& work, int limitMilliseconds);

// Writes `length` bytes (less than a pipe holds, so without waiting for the reader) to an answer.
void WriteChildAnswer(int answer, const char* text, size_t length);

#endif
