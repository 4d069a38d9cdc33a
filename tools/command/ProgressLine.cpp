// Carriage return and erase-to-end-of-line, as terminals take them.
#include "tools/command/ProgressLine.h"

#include <stdio.h>
#include <unistd.h>

#include <math.h>

namespace {

// "1:02:03", "2:03" or "0:07" for whole seconds.
std::string Clock(double seconds)
{
    // Rounding comes before the choice of form, so 3599.6 seconds becomes 3600 and reads "1:00:00"
    // rather than "60:00".
    const long whole = lround(seconds);
    char text[32];
    if (whole >= 3600) {
        snprintf(text, sizeof(text), "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        snprintf(text, sizeof(text), "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

std::string SoundProgressText(double done, double total, double elapsed)
{
    // Capped at 1, so a job that runs past its total still reads 100%. A total of zero or less
    // gives 0% instead of a division by zero.
    const double fraction = total > 0 ? std::fmin(1.0, done / total) : 0;
    std::string text = std::to_string(static_cast<int>(fraction * 100)) + "% of " + Clock(total);
    // Too early to say how fast it goes.
    if (elapsed <= 0 || done <= 0) {
        return text;
    }
    // Both operands are above zero after the early return, so the rate can divide the remaining
    // time below.
    const double rate = done / elapsed;
    char tail[64];
    snprintf(tail, sizeof(tail), " at %.1fx real time, %s left", rate,
             Clock(std::fmax(0.0, total - done) / rate).c_str());
    return text + tail;
}

ProgressLine::ProgressLine() : terminal_(isatty(STDERR_FILENO) != 0) {}

void ProgressLine::Show(const std::string& text)
{
    if (terminal_) {
        fprintf(stderr, "\r\033[K%s", text.c_str());
        showing_ = true;
    }
}

void ProgressLine::Clear()
{
    // The flag is set by Show() on a terminal alone, so a redirected standard error gets no escape
    // codes.
    if (showing_) {
        fputs("\r\033[K", stderr);
        showing_ = false;
    }
}
