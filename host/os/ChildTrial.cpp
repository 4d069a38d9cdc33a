// Child processes for trials: a pipe for the answer, a file in memory for standard error, a
// deadline on the answer.
#include "host/os/ChildTrial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "host/core/TextEscape.h"

namespace {

// Runs a piece of work in a forked child and reports how it ended. The parent reads the child's
// pipe to its end or the deadline, kills a child that is late, and reaps it in either case. Only
// then is the in-memory error file searched for a line to report, since by that time the child has
// stopped writing to it. The work sends its result back through WriteChildAnswer.
const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

int64_t MonotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The first CHILD_TRIAL_TEXT_MAX bytes read from `fd` up to its end; the rest is read and
// dropped. False when `deadline` (a CLOCK_MONOTONIC time in ms, or -1 for none) passes first.
bool ReadText(int fd, int64_t deadline, std::string* text)
{
    char buffer[4096];
    for (;;) {
        if (deadline >= 0) {
            const int64_t left = deadline - MonotonicMs();
            pollfd readable = {fd, POLLIN, 0};
            // With no time left, poll is skipped and 0 stands for a timeout; a negative timeout
            // would make poll wait without limit.
            const int ready = left > 0 ? poll(&readable, 1, static_cast<int>(left)) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return false;
        }
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        // The end of the pipe and a read error both count as finished, with whatever was gathered
        // so far.
        if (got <= 0) return true;
        // With 1000 bytes held and 100 read, only 24 are kept; later reads add 0 but still empty
        // the pipe, so a talkative child does not block on a full one.
        text->append(buffer, std::min(static_cast<size_t>(got), CHILD_TRIAL_TEXT_MAX - text->size()));
    }
}

std::string FirstErrorLine(int errors)
{
    std::string text;
    // The child's writes moved the file offset that both processes share, so it must be rewound
    // before reading.
    if (errors < 0 || lseek(errors, 0, SEEK_SET) != 0 || !ReadText(errors, -1, &text)) return "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // For "\n  \nbad\n" the first two lines have no other character before their end, so "bad"
        // is returned.
        if (text.find_first_not_of(" \t\r", start) < end)
            return EscapeText(text.substr(start, end - start), TEXT_ASCII);
        start = end + 1;
    }
    return "";
}

}  // namespace

void WriteChildAnswer(int answer, const char* text, size_t length)
{
    ssize_t written;
    do {
        // Only an interrupted write is repeated; any other failure is dropped without telling the
        // caller.
        written = write(answer, text, length);
    } while (written < 0 && errno == EINTR);
}

ChildTrial RunChildTrial(const std::function<void(int answer)>& work, int limitMilliseconds)
{
    ChildTrial trial;
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) {
        trial.startError = std::string("cannot make a pipe to a child process: ") + strerror(errno);
        return trial;
    }
    // The child's standard error, read once it has ended; without it, it stays this process's.
    const int errors = memfd_create("child trial", MFD_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        for (int fault : FAULT_SIGNALS) signal(fault, SIG_DFL);
        if (errors >= 0) dup2(errors, STDERR_FILENO);
        close(answer[0]);
        work(answer[1]);
        _exit(0);
    }
    // Saved at once, because the close calls below may change errno.
    const int forkError = errno;
    // The parent's copy of the write end must go before reading, or the pipe would never report
    // its end.
    close(answer[1]);
    if (child < 0) {
        close(answer[0]);
        if (errors >= 0) close(errors);
        trial.startError = std::string("cannot start a child process: ") + strerror(forkError);
        return trial;
    }
    const bool finished = ReadText(answer[0], MonotonicMs() + limitMilliseconds, &trial.answer);
    close(answer[0]);
    if (!finished) kill(child, SIGKILL);
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    trial.errorLine = FirstErrorLine(errors);
    if (errors >= 0) close(errors);

    if (!finished) {
        trial.end = CHILD_TRIAL_TIMED_OUT;
    } else if (ended == child && WIFSIGNALED(status)) {
        trial.end = CHILD_TRIAL_KILLED;
        trial.code = WTERMSIG(status);
    } else {
        trial.end = CHILD_TRIAL_EXITED;
        // -1 stands for a status that could not be learned.
        trial.code = ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return trial;
}
