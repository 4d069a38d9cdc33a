// The agent's pool of sound buffers: shared-memory sound vector records sent to the speaker.
#ifndef AGENT_SOUNDBUFFER_H
#define AGENT_SOUNDBUFFER_H

#include <stdint.h>

const int SOUND_BUFFER_COUNT = 4;         // buffers made at init and kept for the agent's life
const uint32_t SOUND_BUFFER_SIZE = 1024;  // bytes of sound one buffer's single data block holds

#endif
