// Whole decimal numbers read from text: the one reader for fault rules and command options.
#ifndef HOST_CORE_DECIMALNUMBER_H
#define HOST_CORE_DECIMALNUMBER_H

#include <string>

// A whole decimal number (an optional '-', then digits, nothing else) within [minimum, maximum].
// Leaves `value` alone and returns false for anything else.
bool ParseInteger(const std::string& text, long long minimum, long long maximum, long long* value);

#endif
