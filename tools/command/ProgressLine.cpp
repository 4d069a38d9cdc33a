// Carriage return and erase-to-end-of-line, as terminals take them.
#include "tools/command/ProgressLine.h"

#include <stdio.h>
#include <unistd.h>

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
    if (showing_) {
        fputs("\r\033[K", stderr);
        showing_ = false;
    }
}
