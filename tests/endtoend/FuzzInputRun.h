// The whole-agent fuzz target's inputs played through the host with the agent's image, in the
// host's process or in one of its own, so that the isolation tests can compare the two. Object
// code, as the host objects it plays with are.
#ifndef TESTS_ENDTOEND_FUZZINPUTRUN_H
#define TESTS_ENDTOEND_FUZZINPUTRUN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host/core/MessageRuntime.h"

enum FuzzInputWay {
    FUZZ_INPUT_IN_PROCESS,
    FUZZ_INPUT_ISOLATED,
    FUZZ_INPUT_GUARDED,  // isolated, with the records the agent sends guarded
};

struct FuzzInputRun {
    std::vector<std::string> log;      // the system log's lines
    std::vector<std::string> records;  // each record the speaker and the controller got, with its bytes
};

// Plays `input`: its fault rules, its archive as the design data and its script, then lets any
// sound end and takes the objects through stop and destroy. `deliveries` listens to the
// session's events throughout.
FuzzInputRun PlayFuzzInput(const std::vector<uint8_t>& input, FuzzInputWay way, DeliveryListener& deliveries);

#endif
