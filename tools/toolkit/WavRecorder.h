// Records what the speaker plays: every piece, in the order played and with nothing between them,
// as one mono 16-bit 16000 Hz stream, written to its WAV file as the pieces arrive.
#ifndef TOOLS_TOOLKIT_WAVRECORDER_H
#define TOOLS_TOOLKIT_WAVRECORDER_H

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "host/core/SpeakerDevice.h"
#include "tools/toolkit/FileIO.h"

class WavRecorder : public SoundRecorder {
public:
    WavRecorder() = default;
    ~WavRecorder() override;
    WavRecorder(const WavRecorder&) = delete;
    WavRecorder& operator=(const WavRecorder&) = delete;

    // Starts the recording in `output`, which is open and stays the caller's, for a run that plays
    // at most `seconds` of sound. The file is a plain 16-bit PCM WAV file, which readers of every
    // kind take. A recording that may pass the 4 GiB a RIFF file can describe keeps room in its
    // header for the sizes of RF64, which it becomes only when it does pass them; any other
    // stops growing at that size rather than be written with wrong sizes. An output written in place
    // (standard output, a pipe) cannot be sought back to for the sizes: the WAV file is made in
    // an unnamed scratch file and copied there at the end. False with the reason in `error`.
    bool Open(OutputFile& output, double seconds, std::string& error);

    // Takes the piece's samples as played; the speaker's mute and volume do not change them. They
    // are written a block of pieces at a time (one write call for 1 MiB of samples, where a
    // write per piece cost more than the rest of the run). The first failure is kept for Finish
    // and stops the recording.
    void Played(const SoundPiece& piece, bool muted, uint32_t volume) override;
    // The pieces played and nothing else.
    SessionEventKinds Interests() const override { return KindBit(EVENT_PIECE_PLAYED); }

    // Seconds of sound taken so far.
    double Seconds() const;

    // Writes the sizes, closes the WAV file and commits the output: a valid file holding every
    // piece played. False with the reason in `error` when anything failed to be written.
    bool Finish(std::string& error);

private:
    void Close();
    // Reserves the disk blocks of a file of `bytes` (at most PREALLOCATE_MAX) when it can.
    void Preallocate(double bytes);
    // Writes the samples waiting in `block_`; false (the reason kept) when they cannot be.
    bool WriteBlock();

    OutputFile* output_ = nullptr;
    FILE* scratch_ = nullptr;    // where the file is made when the output is written in place
    FILE* sound_ = nullptr;      // the file being made: the output's stream or the scratch file
    bool roomForRf64_ = false;   // the header keeps the place of RF64's sizes
    bool preallocated_ = false;  // blocks were reserved: the file is cut to its length at the end
    uint64_t dataLimit_ = 0;     // bytes of samples the file's format can describe
    uint64_t frames_ = 0;        // taken, written or waiting in block_
    // Samples not written yet, put there straight from the pieces: made once, at the first Open.
    std::unique_ptr<int16_t[]> block_;
    size_t waiting_ = 0;  // samples in block_
    std::string failure_;
};

#endif
