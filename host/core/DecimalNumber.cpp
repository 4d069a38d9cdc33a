// Whole decimal numbers read from text.
#include "host/core/DecimalNumber.h"

#include <errno.h>
#include <stdlib.h>

// Checks every character before strtoll runs, so blanks, a plus sign or trailing text are refused,
// and stores the result only once it is within range.
bool ParseInteger(const std::string& text, long long minimum, long long maximum, long long* value)
{
    const size_t digits = text.compare(0, 1, "-") == 0 ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return false;
    }
    // strtoll reports overflow through errno and does not clear it on success.
    errno = 0;
    const long long parsed = strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < minimum || parsed > maximum) {
        return false;
    }
    *value = parsed;
    return true;
}
