// The report page: the run's facts as data in the page, drawn by the page's own script on canvases.
#include "tools/toolkit/HtmlReport.h"

#include <stdio.h>

#include <algorithm>

#include "agent/TivenAgentRecords.h"
#include "host/core/SpeakerDevice.h"
#include "host/objects/SpeakerDriver.h"
#include "platform/OMessages.h"
#include "tools/toolkit/SpeakerSamples.h"

namespace {

// Gathers a session's events into lists as they are published, then turns the lists into one HTML
// page on request. Published sorts events by kind, hands played pieces to AddPiece for reduction
// to a few numbers, and keeps the latest time in `end_`. Page writes the lists as a JavaScript
// object named RUN between two fixed halves of markup, and the script in the second half draws
// from it. The order of numbers that Page writes is therefore a contract with the script: a change
// to one needs the same change in the other.
const char* const AGENT_OBJECT_NAME = "quavertell";

// `text` as a JavaScript string literal that is safe inside a <script> element.
std::string ScriptString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        // A quote would end the literal and a backslash would start an escape, so each gets a
        // backslash in front.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            // Bytes from 0x80 up pass through unchanged, so UTF-8 text survives; the page declares
            // that charset. The loop variable is unsigned, which keeps such bytes from testing as
            // less than 0x20.
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The page around the data; the script draws everything from `RUN`.
const char* const PAGE_HEAD = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'">
<title>Quavertell run report</title>
<style>
body { font: 14px sans-serif; margin: 16px; color: #222; }
h1 { font-size: 18px; margin: 0 0 8px; }
#controls button { margin-right: 4px; }
canvas { display: block; border: 1px solid #ccc; margin-top: 8px; width: 100%; cursor: grab; }
table { border-collapse: collapse; margin-top: 12px; }
td { padding: 2px 12px 2px 0; }
.key span { display: inline-block; width: 12px; height: 12px; margin: 0 4px 0 12px; vertical-align: middle; }
</style></head><body>
<h1 id="title"></h1>
<div id="controls"><button id="in">zoom in</button><button id="out">zoom out</button><button id="all">whole run</button>
<span id="view"></span></div>
<div class="key"><span style="background:#1f77b4"></span>command<span style="background:#2ca02c"></span>result completed
<span style="background:#d62728"></span>result refused<span style="background:#ff7f0e"></span>stop, start<span style="background:#888"></span>piece in buffer</div>
<canvas id="timeline" width="1200" height="420"></canvas>
<p id="drawn"></p>
<table id="summary"></table>
<script>
)PAGE";

// Pieces arrive as one flat array, eleven numbers each: time, buffer, command, then low and high
// for four quarters, so quarter 2 has its low at i + 7 and its high at i + 8. Commands, results
// and lifecycle changes are small arrays read by position, and a result status of 1 counts as
// completed. Marks are counted only when inside the view, so the reported counts shrink when
// zoomed in. Zooming holds the chosen time in place: halving 0 to 1000 around 250 gives 125 to
// 625, with 250 still a quarter of the way along, if a quarter piece is no longer than that span.
const char* const PAGE_SCRIPT = R"PAGE(
(function () {
  const canvas = document.getElementById("timeline"), g = canvas.getContext("2d");
  const LEFT = 70, W = canvas.width - LEFT, H = canvas.height, WAVE = 220, MARKS = 250, LANES = 290, LANE = 28;
  const PIECE = RUN.piece, end = Math.max(RUN.end, PIECE);
  let t0 = 0, t1 = end;
  document.getElementById("title").textContent = RUN.title;
  // The closing summary's numbers, then its lines as the command said them.
  const summary = document.getElementById("summary");
  const completed = RUN.results.filter(r => r[3] == 1).length;
  const numbers = [["commands sent", RUN.commands.length],
                   ["results", RUN.results.length + " (" + completed + " completed)"],
                   ["pieces played", RUN.pieces.length / 11],
                   ["sound played", (RUN.pieces.length / 11 * PIECE / 1e6).toFixed(2) + " s"],
                   ["run", (end / 1e6).toFixed(3) + " s on the run's clock"]];
  for (const [what, value] of numbers) {
    const row = summary.insertRow(); row.insertCell().textContent = what; row.insertCell().textContent = value;
  }
  for (const line of RUN.summary) {
    const row = summary.insertRow(); row.insertCell(); row.insertCell().textContent = line;
  }
  const x = t => LEFT + (t - t0) / (t1 - t0) * W;
  const seconds = t => (t / 1e6).toFixed(3) + " s";
  function draw() {
    g.clearRect(0, 0, LEFT + W, H);
    g.fillStyle = "#fafafa"; g.fillRect(LEFT, 0, W, WAVE);
    g.strokeStyle = "#ddd"; g.beginPath(); g.moveTo(LEFT, WAVE / 2); g.lineTo(LEFT + W, WAVE / 2); g.stroke();
    // The waveform: each piece's quarters as bars from their lowest to their highest sample.
    g.fillStyle = "#3465a4";
    const p = RUN.pieces;
    for (let i = 0; i < p.length; i += 11) {
      const start = p[i];
      if (start + PIECE < t0 || start > t1) continue;
      for (let q = 0; q < 4; ++q) {
        const a = x(start + q * PIECE / 4), b = x(start + (q + 1) * PIECE / 4);
        const low = p[i + 3 + 2 * q] / 32768, high = p[i + 4 + 2 * q] / 32768;
        const top = WAVE / 2 - high * WAVE / 2, bottom = WAVE / 2 - low * WAVE / 2;
        g.fillRect(a, top, Math.max(1, b - a), Math.max(1, bottom - top));
      }
    }
    // The buffers beneath: one lane a buffer, a block for each piece it carried.
    g.font = "12px sans-serif";
    for (let b = 0; b < RUN.buffers; ++b) {
      g.fillStyle = "#666"; g.fillText("buffer " + b, 4, LANES + b * LANE + 18);
    }
    for (let i = 0; i < p.length; i += 11) {
      const start = p[i];
      if (start + PIECE < t0 || start > t1) continue;
      const a = x(start), b = x(start + PIECE);
      g.fillStyle = p[i + 2] >= 0 ? "hsl(" + (p[i + 2] * 67 % 360) + ",45%,55%)" : "#888";
      g.fillRect(a, LANES + p[i + 1] * LANE + 4, Math.max(1, b - a - 1), LANE - 8);
    }
    // The marks: a line across the waveform and a label in the marks' band.
    let drawn = 0, kinds = {commands: 0, results: 0, lifecycle: 0};
    function mark(t, colour, label, row, kind) {
      if (t < t0 || t > t1) return;
      const at = x(t);
      g.strokeStyle = colour; g.beginPath(); g.moveTo(at, 0); g.lineTo(at, LANES - 4); g.stroke();
      g.fillStyle = colour; g.fillText(label, at + 2, MARKS - 24 + row * 14);
      ++drawn; ++kinds[kind];
    }
    for (const c of RUN.commands) mark(c[0], "#1f77b4", "play " + c[2], 0, "commands");
    for (const r of RUN.results) mark(r[0], r[3] == 1 ? "#2ca02c" : "#d62728", r[4], 1, "results");
    for (const l of RUN.lifecycle) mark(l[0], "#ff7f0e", l[1] ? "start" : "stop", 2, "lifecycle");
    document.getElementById("view").textContent = seconds(t0) + " to " + seconds(t1);
    const said = document.getElementById("drawn");
    said.textContent = "drew " + drawn + " marks: " + kinds.commands + " commands, " + kinds.results +
        " results, " + kinds.lifecycle + " stops and starts";
    said.dataset.marks = drawn;
    said.dataset.commands = kinds.commands; said.dataset.results = kinds.results; said.dataset.lifecycle = kinds.lifecycle;
  }
  function zoom(factor, around) {
    const span = Math.min(end, Math.max(PIECE / 4, (t1 - t0) * factor));
    const centre = around === undefined ? (t0 + t1) / 2 : around;
    t0 = Math.max(0, centre - span * (centre - t0) / (t1 - t0)); t1 = Math.min(end, t0 + span); t0 = Math.max(0, t1 - span);
    draw();
  }
  document.getElementById("in").onclick = () => zoom(0.5);
  document.getElementById("out").onclick = () => zoom(2);
  document.getElementById("all").onclick = () => { t0 = 0; t1 = end; draw(); };
  canvas.addEventListener("wheel", e => {
    e.preventDefault();
    const rect = canvas.getBoundingClientRect();
    const at = (e.clientX - rect.left) / rect.width * canvas.width - LEFT;
    zoom(e.deltaY < 0 ? 0.8 : 1.25, t0 + Math.max(0, at) / W * (t1 - t0));
  }, {passive: false});
  let dragging = null;
  canvas.addEventListener("mousedown", e => { dragging = {x: e.clientX, t0: t0, t1: t1}; });
  window.addEventListener("mouseup", () => { dragging = null; });
  window.addEventListener("mousemove", e => {
    if (!dragging) return;
    const shift = (dragging.x - e.clientX) / canvas.getBoundingClientRect().width * canvas.width / W *
        (dragging.t1 - dragging.t0);
    const span = dragging.t1 - dragging.t0;
    t0 = Math.min(Math.max(0, dragging.t0 + shift), end - span); t1 = t0 + span;
    draw();
  });
  draw();
})();
</script></body></html>
)PAGE";

}  // namespace

void HtmlReport::AddPiece(const SessionEvent& event)
{
    // The piece is used only during this call; what outlives it is the reduced numbers and a copy
    // of the region's ID.
    const SoundPiece& played = *event.piece.piece;
    Piece piece = {};
    piece.time = event.time;
    piece.command = played.command;
    const auto seen = std::find(buffers_.begin(), buffers_.end(), played.region);
    // The position found is the buffer's number, and for a new region it equals the current size,
    // the slot filled next. Regions A, B, A give 0, 1, 0. It has to be taken before the push_back
    // below, which may invalidate `seen`.
    piece.buffer = static_cast<int32_t>(seen - buffers_.begin());
    if (seen == buffers_.end()) buffers_.push_back(played.region);
    std::vector<int16_t>& samples = samples_;  // reused: a piece's samples are read and forgotten
    samples.clear();
    AppendSpeakerSamples(played, samples);
    // Rounds up so that four quarters cover every sample: 10 samples give 3, split as 3, 3, 3 and
    // 1. The minimum of 1 applies when there are no samples, and then the loops below read
    // nothing.
    const size_t quarter = std::max<size_t>(1, (samples.size() + 3) / 4);
    for (size_t q = 0; q < 4; ++q) {
        // Starting from 0 means each bar touches the centre line: samples from 100 to 500 are kept
        // as low 0 and high 500. A quarter without samples stays flat at 0.
        int16_t low = 0, high = 0;
        for (size_t i = q * quarter; i < std::min(samples.size(), (q + 1) * quarter); ++i) {
            low = std::min(low, samples[i]);
            high = std::max(high, samples[i]);
        }
        piece.low[q] = low;
        piece.high[q] = high;
    }
    pieces_.push_back(piece);
}

void HtmlReport::Published(const SessionEvent& event)
{
    // Taken for each event, even kinds ignored below, so the timeline spans the whole session and
    // no mark falls beyond its end, where the script would skip it.
    end_ = std::max(end_, event.time);
    switch (event.kind) {
        case EVENT_PIECE_PLAYED:
            AddPiece(event);
            // A piece's time is its start, so the end has to reach one period further for its last
            // part to fit on the timeline.
            end_ = std::max(end_, event.time + SPEAKER_PIECE_PERIOD);
            break;
        case EVENT_COMMAND_SENT:
            // The -1 only fills the status field; Page leaves it out for commands.
            commands_.push_back({event.time, event.command.command, event.command.soundIndex, -1});
            break;
        case EVENT_RESULT:
            results_.push_back({event.time, event.result.command, event.result.soundIndex, event.result.status});
            break;
        case EVENT_OBJECT_LIFECYCLE:
            // The agent's own stops and starts, as the robot's system gives them.
            if (event.object.name != nullptr && std::string(event.object.name) == AGENT_OBJECT_NAME &&
                (event.object.systemEvent == oSYSTEM_EVENT_START || event.object.systemEvent == oSYSTEM_EVENT_STOP)) {
                // Other system events of the agent are dropped, so false here can only mean a
                // stop.
                lifecycle_.push_back({event.time, event.object.systemEvent == oSYSTEM_EVENT_START});
            }
            break;
        default:
            break;
    }
}

// Changes nothing, so it can be called during a run for a page of the events so far. With no
// events the lists come out empty and the end is 0; the script then widens its range to one piece
// to avoid dividing by a zero span.
std::string HtmlReport::Page() const
{
    std::string data = "const RUN = {title: " + ScriptString(title_) + ", end: " + std::to_string(end_) +
                       ", piece: " + std::to_string(SPEAKER_PIECE_PERIOD) +
                       ", buffers: " + std::to_string(buffers_.size()) + ",\n pieces: [";
    for (const Piece& piece : pieces_) {
        // No brackets around a piece: the script steps through the array by eleven and divides its
        // length by eleven to count pieces, so an added field would shift everything after it.
        data += std::to_string(piece.time) + "," + std::to_string(piece.buffer) + "," + std::to_string(piece.command);
        for (int q = 0; q < 4; ++q) {
            data += "," + std::to_string(piece.low[q]) + "," + std::to_string(piece.high[q]);
        }
        // The comma after the last element is harmless, since JavaScript ignores one trailing
        // comma in an array literal and the length stays exact. The lists below rely on this too.
        data += ",\n";
    }
    data += "],\n commands: [";
    for (const Mark& command : commands_) {
        data += "[" + std::to_string(command.time) + "," + std::to_string(command.command) + "," +
                std::to_string(command.soundIndex) + "],";
    }
    data += "],\n results: [";
    for (const Mark& result : results_) {
        // The status goes out twice, as the number that decides the mark's colour and as the name
        // that becomes its label.
        data += "[" + std::to_string(result.time) + "," + std::to_string(result.command) + "," +
                std::to_string(result.soundIndex) + "," + std::to_string(result.status) + "," +
                ScriptString(TivenAgentStatusName(result.status)) + "],";
    }
    data += "],\n lifecycle: [";
    for (const Change& change : lifecycle_) {
        // Written as 1 or 0 because the script tests it for truth to choose between "start" and
        // "stop".
        data += "[" + std::to_string(change.time) + "," + (change.start ? "1" : "0") + "],";
    }
    data += "],\n summary: [";
    for (const std::string& line : summary_) {
        // Summary lines are free text, so they must go through ScriptString like the title; the
        // script then sets them as text content, not as markup.
        data += ScriptString(line) + ",";
    }
    data += "]};\n";
    return PAGE_HEAD + data + PAGE_SCRIPT;
}
