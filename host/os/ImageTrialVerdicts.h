// Trial loads remembered between runs: an image file that loaded cleanly in a child process is
// not tried again while it is the same file, unmodified, and the host program the same. Trying
// an image costs a process (a millisecond or more on a busy machine) at every start; the verdict
// costs reading one small file.
#ifndef HOST_OS_IMAGETRIALVERDICTS_H
#define HOST_OS_IMAGETRIALVERDICTS_H

#include <stdint.h>

#include <string>

class ImageTrialVerdicts {
public:
    // The verdicts are kept in the file `path`, made with its folders when the first is kept.
    explicit ImageTrialVerdicts(std::string path);

    // True when the image of `identity` (ImageTrialIdentity) loaded cleanly before; false for
    // an empty identity.
    bool Passed(const std::string& identity) const;

    // Keeps the verdict that the image of `identity` loaded cleanly. A verdict that cannot be
    // kept is simply tried again next time.
    void KeepPassed(const std::string& identity) const;

private:
    std::string path_;
};

// What identifies `image` and the host program that tries it: device, inode, size, and the
// modification and status-change times to the nanosecond of both. Any write, rename over or
// change of mode gives another, except one in the same tick of the file system's clock: so an
// image changed less than `settledNs` ago (by default a few ticks; two seconds on a file system
// that keeps whole seconds) has no identity yet and is always tried. Empty when there is none or
// either file cannot be read.
const int64_t IMAGE_TRIAL_SETTLED_NS = 20 * 1000 * 1000;
std::string ImageTrialIdentity(const char* image, int64_t settledNs = IMAGE_TRIAL_SETTLED_NS);

// The file the command keeps its verdicts in: $XDG_CACHE_HOME/quavertell/image-trials, else
// $HOME/.cache/quavertell/image-trials; empty when neither is set.
std::string DefaultImageTrialVerdictsPath();

#endif
