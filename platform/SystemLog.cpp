// The system log call: formats one line and hands it to the platform.
#include "platform/SystemLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/SystemCallTable.h"

void SystemLog(int level, const char* format, ...)
{
    const SystemCallTable* table = BoundSystemCalls();
    if (table == nullptr || table->Log == nullptr) return;

    // A fixed buffer, so logging never allocates; longer lines are cut.
    char line[SYSTEMLOG_LINE_MAX];
    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (written < 0) line[0] = '\0';

    // The platform ends the line itself.
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';

    table->Log(table->context, level, line);
}
