// Records what the speaker plays: every piece, in the order played and with nothing between them,
// as one mono 16-bit 16000 Hz stream, written to its WAV file as the pieces arrive.
#ifndef TOOLS_TOOLKIT_WAVRECORDER_H
#define TOOLS_TOOLKIT_WAVRECORDER_H

#include <sndfile.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host/core/SpeakerDevice.h"
#include "tools/toolkit/FileIO.h"

class WavRecorder : public SoundRecorder {
public:
    WavRecorder() = default;
    ~WavRecorder() override;
    WavRecorder(const WavRecorder&) = delete;
    WavRecorder& operator=(const WavRecorder&) = delete;

    // Starts the recording in `output`, which is open and stays the caller's, for a run that plays
    // at most `seconds` of sound. A recording that may pass the 4 GiB a RIFF file can describe is
    // written as RF64, which becomes a WAV file when it ends smaller; any other is a plain WAV
    // file (the form the agent plays), which stops growing at that size rather than be written
    // with wrong sizes. An output written in place
    // (standard output, a pipe) cannot be sought back to for the sizes: the WAV file is made in
    // an unnamed scratch file and copied there at the end. False with the reason in `error`.
    bool Open(OutputFile& output, double seconds, std::string& error);

    // Writes the piece's samples as played; the speaker's mute and volume do not change them. The
    // first failure is kept for Finish and stops the recording.
    void Played(const SoundPiece& piece, bool muted, uint32_t volume) override;

    // Seconds of sound written so far.
    double Seconds() const;

    // Writes the sizes, closes the WAV file and commits the output: a valid file holding every
    // piece played. False with the reason in `error` when anything failed to be written.
    bool Finish(std::string& error);

private:
    void Close();

    OutputFile* output_ = nullptr;
    FILE* scratch_ = nullptr;  // where the file is made when the output is written in place
    SNDFILE* sound_ = nullptr;
    uint64_t dataLimit_ = 0;   // bytes of samples the file's format can describe
    uint64_t frames_ = 0;
    std::vector<int16_t> piece_;  // one piece's samples, reused
    std::string failure_;
};

#endif
