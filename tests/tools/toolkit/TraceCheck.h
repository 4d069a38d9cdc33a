// Reads a trace file back and checks the rules a trace viewer relies on: what it found wrong, and
// the events, for the tests' own checks.
#ifndef TESTS_TOOLS_TOOLKIT_TRACECHECK_H
#define TESTS_TOOLS_TOOLKIT_TRACECHECK_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct TraceCheck {
    nlohmann::json events;              // the traceEvents array; empty when the file is not JSON
    std::vector<std::string> problems;  // every rule broken, in words; empty for a good trace
};

// The trace in `text` checked: valid UTF-8 JSON with a traceEvents array; each event with the
// fields its phase needs (a name, a pid, a tid for thread events, a ts, a dur above 0 for a slice,
// numbers for a counter, an id for a flow event); the process and every track named; the slices
// on each track nested or disjoint; each flow one start, then steps, then one end, in time order
// and not all at one instant, each step written after a slice of the flow's category on its
// track that holds its time, for a viewer to bind it to.
TraceCheck CheckTrace(const std::string& text);

// The events of `check` with this name and phase.
std::vector<nlohmann::json> EventsNamed(const TraceCheck& check, const std::string& name, const std::string& phase);

#endif
