// Little-endian numbers stored byte by byte, so that the files the tools write do not depend on
// the host's byte order: the writing side of sounddata/LittleEndian.h.
#ifndef TOOLS_TOOLKIT_LITTLEENDIANSTORE_H
#define TOOLS_TOOLKIT_LITTLEENDIANSTORE_H

#include <stdint.h>

#include <vector>

inline void PutLE16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLE32(uint8_t* p, uint32_t value)
{
    PutLE16(p, static_cast<uint16_t>(value));
    PutLE16(p + 2, static_cast<uint16_t>(value >> 16));
}

inline void AppendLE16(std::vector<uint8_t>& out, uint16_t value)
{
    out.resize(out.size() + 2);
    PutLE16(&out[out.size() - 2], value);
}

inline void AppendLE32(std::vector<uint8_t>& out, uint32_t value)
{
    out.resize(out.size() + 4);
    PutLE32(&out[out.size() - 4], value);
}

#endif
