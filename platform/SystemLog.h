// The platform's system log: one formatted line per call.
#ifndef PLATFORM_SYSTEMLOG_H
#define PLATFORM_SYSTEMLOG_H

const int SYSTEMLOG_ERROR = 1;       // the error level, the only one objects use
const int SYSTEMLOG_LINE_MAX = 512;  // longer lines are cut

void SystemLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
