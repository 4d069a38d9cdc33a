// The trace rules, checked over the parsed events.
#include "tests/tools/toolkit/TraceCheck.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

using nlohmann::json;

// Names an event by its zero-based place in the traceEvents array and its full JSON. dump() throws
// on strings that are not UTF-8, but the parse in CheckTrace has already refused those.
std::string Where(size_t index, const json& event) { return "event " + std::to_string(index) + " " + event.dump(); }

// The key is looked up first because operator[] on a const object requires it to exist. Integers
// and fractions both count as numbers; a number written as a string does not.
bool HasNumber(const json& event, const char* field) { return event.contains(field) && event[field].is_number(); }

// Gathers what each event lacks for its phase and reports one problem per field, so an event
// without pid and ts gives two.
void CheckFields(const json& events, std::vector<std::string>& problems)
{
    // Metadata, instant, complete slice, counter, then flow start, step and end.
    const std::set<std::string> phases = {"M", "i", "X", "C", "s", "t", "f"};
    for (size_t i = 0; i < events.size(); ++i) {
        const json& event = events[i];
        std::vector<std::string> missing;
        // The order of these tests matters: each makes the next one valid, and get<std::string>()
        // would throw on a phase that is not a string.
        if (!event.is_object() || !event.contains("ph") || !event["ph"].is_string() ||
            phases.count(event["ph"].get<std::string>()) == 0) {
            problems.push_back(Where(i, event) + ": no phase this writer uses");
            // Without a known phase there is no telling which fields are due, so the event gets
            // this one problem only.
            continue;
        }
        const std::string phase = event["ph"];
        if (!event.contains("name") || !event["name"].is_string()) missing.push_back("name");
        if (!HasNumber(event, "pid")) missing.push_back("pid");
        // Counters and the process's name belong to the process as a whole, so they alone may go
        // without a tid.
        const bool needsTid = phase != "C" && !(phase == "M" && event.value("name", "") == "process_name");
        if (needsTid && !HasNumber(event, "tid")) missing.push_back("tid");
        if (phase != "M" && !HasNumber(event, "ts")) missing.push_back("ts");
        if (phase == "M" && !(event.contains("args") && event["args"].contains("name"))) missing.push_back("args.name");
        // A slice of zero length is refused as well as one with no dur.
        if (phase == "X" && !(HasNumber(event, "dur") && event["dur"].get<double>() > 0)) missing.push_back("dur > 0");
        // The instant must be scoped to its thread; a missing "s" reads as "" and fails too.
        if (phase == "i" && event.value("s", "") != "t") missing.push_back("s = t");
        if (phase == "C") {
            // The check for empty args is needed because all_of is true of an empty range.
            const bool numbers = event.contains("args") && event["args"].is_object() && !event["args"].empty() &&
                                 std::all_of(event["args"].begin(), event["args"].end(),
                                             [](const json& value) { return value.is_number(); });
            if (!numbers) missing.push_back("args of numbers");
        }
        if ((phase == "s" || phase == "t" || phase == "f") && !HasNumber(event, "id")) missing.push_back("id");
        for (const std::string& field : missing) {
            problems.push_back(Where(i, event) + ": no " + field);
        }
    }
}

// Works in two passes, so a track's thread_name may come after the events that use it. Tracks are
// told apart by tid alone, without the pid.
void CheckTracksNamed(const json& events, std::vector<std::string>& problems)
{
    std::set<int64_t> named;
    for (const json& event : events) {
        if (event.value("ph", "") == "M" && event.value("name", "") == "thread_name" && HasNumber(event, "tid")) {
            named.insert(event["tid"].get<int64_t>());
        }
    }
    std::set<int64_t> reported;
    for (const json& event : events) {
        if (event.value("ph", "") != "M" && HasNumber(event, "tid")) {
            const int64_t tid = event["tid"];
            // insert().second is true only the first time a tid is added, so an unnamed track is
            // reported once however many events it has.
            if (named.count(tid) == 0 && reported.insert(tid).second) {
                problems.push_back("track " + std::to_string(tid) + " has no thread_name");
            }
        }
    }
}

// Sorts each track's slices by start and sweeps them with a stack of those still open. For 0-10,
// 2-5 and 4-8, the third finds 2-5 on top and ends after it, so it is reported.
void CheckSlicesNest(const json& events, std::vector<std::string>& problems)
{
    struct Slice {
        double start;
        double end;
        // Place in the events array, kept because sorting loses it and the messages need it.
        size_t index;
    };
    std::map<int64_t, std::vector<Slice>> tracks;
    for (size_t i = 0; i < events.size(); ++i) {
        const json& event = events[i];
        if (event.value("ph", "") == "X" && HasNumber(event, "tid") && HasNumber(event, "ts") &&
            HasNumber(event, "dur")) {
            const double start = event["ts"];
            tracks[event["tid"].get<int64_t>()].push_back({start, start + event["dur"].get<double>(), i});
        }
    }
    for (auto& [tid, slices] : tracks) {
        // Longest first among those starting together, so that an enclosing slice comes first.
        std::sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) {
            return a.start != b.start ? a.start < b.start : a.end > b.end;
        });
        std::vector<Slice> open;
        for (const Slice& slice : slices) {
            // With <=, a slice that ends exactly where the next begins is closed first, so
            // back-to-back slices count as disjoint.
            while (!open.empty() && open.back().end <= slice.start) {
                open.pop_back();
            }
            // The slice on top ends after this one starts, so this one begins inside it and must
            // end no later. Equal ends still nest.
            if (!open.empty() && slice.end > open.back().end) {
                problems.push_back("track " + std::to_string(tid) + ": " + Where(slice.index, events[slice.index]) +
                                   " overlaps " + Where(open.back().index, events[open.back().index]));
            }
            open.push_back(slice);
        }
    }
}

// Whether a slice before `index` on its track holds its time and has the flow's category: what
// a viewer binds the flow step to. An instant gives an arrow nothing to hold on to.
bool HasSliceToBindTo(const json& events, size_t index)
{
    const json& step = events[index];
    // A step without a track or a time cannot be placed in any slice.
    if (!HasNumber(step, "tid") || !HasNumber(step, "ts")) {
        return false;
    }
    const double time = step["ts"];
    // Stops short of the step itself: a slice written later in the array does not count, even if
    // its times fit.
    for (size_t i = 0; i < index; ++i) {
        const json& event = events[i];
        if (!HasNumber(event, "tid") || event["tid"] != step["tid"] || !HasNumber(event, "ts")) {
            continue;
        }
        const double start = event["ts"];
        // The span is half open: a slice at 10 lasting 5 holds a step at 10 but not one at 15. A
        // missing category reads as "" on both sides, so two events without one match.
        if (event.value("ph", "") == "X" && HasNumber(event, "dur") && start <= time &&
            time < start + event["dur"].get<double>() && event.value("cat", "") == step.value("cat", "")) {
            return true;
        }
    }
    return false;
}

// One process_name with a string for its name is enough, whichever pid it carries.
void CheckProcessNamed(const json& events, std::vector<std::string>& problems)
{
    for (const json& event : events) {
        if (event.value("ph", "") == "M" && event.value("name", "") == "process_name" && event.contains("args") &&
            event["args"].contains("name") && event["args"]["name"].is_string()) {
            return;
        }
    }
    problems.push_back("the process has no process_name");
}

// Tests each flow event for a slice to bind to, then groups the events by id and judges each
// flow's shape and times.
void CheckFlows(const json& events, std::vector<std::string>& problems)
{
    // Points into `events`, which must not change while this is in use. Steps keep their order in
    // the array, which is the order judged below.
    std::map<int64_t, std::vector<const json*>> flows;
    for (size_t i = 0; i < events.size(); ++i) {
        const json& event = events[i];
        const std::string phase = event.value("ph", "");
        if ((phase == "s" || phase == "t" || phase == "f") && HasNumber(event, "id")) {
            flows[event["id"].get<int64_t>()].push_back(&event);
            if (!HasSliceToBindTo(events, i)) {
                problems.push_back(Where(i, event) + ": no slice of its category before it on its track at its time");
            }
        }
    }
    for (const auto& [id, steps] : flows) {
        std::string phases;
        bool ordered = true;
        for (size_t i = 0; i < steps.size(); ++i) {
            phases += (*steps[i])["ph"].get<std::string>();
            // Compares neighbours only, which is enough to show the whole run never goes back.
            // Equal times pass here.
            if (i > 0 && HasNumber(*steps[i], "ts") && HasNumber(*steps[i - 1], "ts") &&
                (*steps[i])["ts"].get<double>() < (*steps[i - 1])["ts"].get<double>()) {
                ordered = false;
            }
        }
        // From the second letter on, the first that is not 't' must be the last. "sttf" passes, as
        // that is index 3 of 4; "sftf" fails, as it is index 1. The size test comes first because
        // front() and back() need a letter.
        const bool shaped = phases.size() >= 2 && phases.front() == 's' && phases.back() == 'f' &&
                            phases.find_first_not_of('t', 1) == phases.size() - 1;
        if (!shaped || !ordered) {
            problems.push_back("flow " + std::to_string(id) + ": steps \"" + phases + "\"" +
                               (ordered ? "" : " out of time order") + ", not one start, steps and one end");
        } else if (HasNumber(*steps.front(), "ts") && HasNumber(*steps.back(), "ts") &&
                   (*steps.front())["ts"] == (*steps.back())["ts"]) {
            // Reached only by a flow in time order, so equal first and last times mean that
            // nothing in it moves forward.
            problems.push_back("flow " + std::to_string(id) + " starts and ends at one instant");
        }
    }
}

}  // namespace

// Stops at the first problem when the text has no events to check; otherwise runs every rule and
// gathers their problems in one list. On an early return `events` stays null, which iterates as
// empty.
TraceCheck CheckTrace(const std::string& text)
{
    TraceCheck check;
    json trace;
    try {
        trace = json::parse(text);  // refuses bytes that are not UTF-8
    } catch (const json::exception& failure) {
        check.problems.push_back(std::string("not valid JSON: ") + failure.what());
        return check;
    }
    if (!trace.is_object() || !trace.contains("traceEvents") || !trace["traceEvents"].is_array()) {
        check.problems.push_back("no traceEvents array");
        return check;
    }
    // Stored before the checks run, so an index in a message is also the index in the returned
    // `events`.
    check.events = trace["traceEvents"];
    CheckFields(check.events, check.problems);
    CheckProcessNamed(check.events, check.problems);
    CheckTracksNamed(check.events, check.problems);
    CheckSlicesNest(check.events, check.problems);
    CheckFlows(check.events, check.problems);
    return check;
}

// Both must match exactly. The events are copied out in array order, so the result does not depend
// on `check` staying alive; no match gives an empty vector.
std::vector<nlohmann::json> EventsNamed(const TraceCheck& check, const std::string& name, const std::string& phase)
{
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& event : check.events) {
        if (event.value("name", "") == name && event.value("ph", "") == phase) {
            found.push_back(event);
        }
    }
    return found;
}
