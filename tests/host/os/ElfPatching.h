// Changes made to a copy of a good object image's bytes, to try the loader and the command with
// images that are corrupted in one place. Each finds what it changes by the image's own tables,
// read in the host's own ELF class and byte order, as the images are built for the host.
#ifndef TESTS_HOST_OS_ELFPATCHING_H
#define TESTS_HOST_OS_ELFPATCHING_H

#include <elf.h>
#include <stdint.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "host/os/ElfView.h"

namespace elfpatch {

// The host's dynamic relocations: their type, section, the dynamic entries that name them and
// the name the reader gives that table.
typedef std::conditional_t<HOST_ELF_RELOCATIONS_WITH_ADDENDS, ElfRela, ElfRel> Relocation;
const char* const RELOCATION_SECTION = HOST_ELF_RELOCATIONS_WITH_ADDENDS ? ".rela.dyn" : ".rel.dyn";
const int64_t RELOCATIONS_TAG = HOST_ELF_RELOCATIONS_WITH_ADDENDS ? DT_RELA : DT_REL;
const int64_t RELOCATIONS_SIZE_TAG = HOST_ELF_RELOCATIONS_WITH_ADDENDS ? DT_RELASZ : DT_RELSZ;
const char* const RELOCATIONS_NAME = HOST_ELF_RELOCATIONS_WITH_ADDENDS ? "DT_RELA" : "DT_REL";

inline ElfHeader& Header(std::vector<uint8_t>& image) { return *reinterpret_cast<ElfHeader*>(image.data()); }

// The first program header of `type` with all of `flags`.
inline ElfSegment& Segment(std::vector<uint8_t>& image, uint32_t type, uint32_t flags = 0)
{
    auto* segments = reinterpret_cast<ElfSegment*>(image.data() + Header(image).e_phoff);
    for (int i = 0; i < Header(image).e_phnum; ++i) {
        if (segments[i].p_type == type && (segments[i].p_flags & flags) == flags) return segments[i];
    }
    throw std::runtime_error("no such segment");
}

inline ElfSection& Section(std::vector<uint8_t>& image, const char* name)
{
    auto* sections = reinterpret_cast<ElfSection*>(image.data() + Header(image).e_shoff);
    const char* names = reinterpret_cast<const char*>(image.data() + sections[Header(image).e_shstrndx].sh_offset);
    for (int i = 0; i < Header(image).e_shnum; ++i) {
        if (strcmp(names + sections[i].sh_name, name) == 0) return sections[i];
    }
    throw std::runtime_error(std::string("no section ") + name);
}

inline ElfDynamic* Dynamic(std::vector<uint8_t>& image)
{
    return reinterpret_cast<ElfDynamic*>(image.data() + Segment(image, PT_DYNAMIC).p_offset);
}

inline ElfDynamic& DynamicEntry(std::vector<uint8_t>& image, int64_t tag)
{
    for (ElfDynamic* entry = Dynamic(image); entry->d_tag != DT_NULL; ++entry) {
        if (entry->d_tag == tag) return *entry;
    }
    throw std::runtime_error("no such dynamic entry");
}

// The dynamic symbol called `name`.
inline ElfSymbol& Symbol(std::vector<uint8_t>& image, const char* name)
{
    const ElfSection& symbols = Section(image, ".dynsym");
    const char* names = reinterpret_cast<const char*>(image.data() + Section(image, ".dynstr").sh_offset);
    auto* symbol = reinterpret_cast<ElfSymbol*>(image.data() + symbols.sh_offset);
    for (size_t i = 0; i < symbols.sh_size / sizeof(ElfSymbol); ++i) {
        if (strcmp(names + symbol[i].st_name, name) == 0) return symbol[i];
    }
    throw std::runtime_error(std::string("no symbol ") + name);
}

// The dynamic relocations (not the jump slots').
inline Relocation* Relocations(std::vector<uint8_t>& image)
{
    return reinterpret_cast<Relocation*>(image.data() + Section(image, RELOCATION_SECTION).sh_offset);
}

// The addend of `relocation` set to `addend`: its own, or the word it writes where it has none.
inline void SetAddend(std::vector<uint8_t>&, ElfRela& relocation, uintptr_t addend) { relocation.r_addend = addend; }
inline void SetAddend(std::vector<uint8_t>& image, ElfRel& relocation, uintptr_t addend)
{
    const ElfSegment& data = Segment(image, PT_LOAD, PF_W);
    memcpy(image.data() + data.p_offset + (relocation.r_offset - data.p_vaddr), &addend, sizeof(addend));
}

// The first relocation of the dynamic relocations that names a symbol now names one far past
// the end of the symbol table.
inline void RelocationSymbolPastTheTable(std::vector<uint8_t>& image)
{
    Relocation* relocation = Relocations(image);
    while (ElfRelocationSymbol(relocation->r_info) == 0) ++relocation;
    relocation->r_info = ElfRelocationInfo(0x7fffff, ElfRelocationType(relocation->r_info));
}

// One byte of the symbol hash table's header: the size of its filter, which must be a power of two.
inline void HashTableByteChanged(std::vector<uint8_t>& image)
{
    image[Section(image, ".gnu.hash").sh_offset + 8] ^= 0xff;
}

// The dynamic section's finalizer address keeps only its lowest byte: it now points into the ELF
// header, which is not mapped executable, wherever the linker put the finalizer (clearing one
// byte alone did nothing to an address whose second byte was already zero).
inline void DynamicSectionByteChanged(std::vector<uint8_t>& image)
{
    DynamicEntry(image, DT_FINI).d_un.d_ptr &= 0xffu;
}

// One byte of the dynamic string table, in the name of the C++ runtime's call that takes an
// image's exit handlers back when it is unloaded: they are left to run at exit, after the image
// is gone.
inline void FinalizerNameChanged(std::vector<uint8_t>& image)
{
    const ElfSection& strings = Section(image, ".dynstr");
    const char* names = reinterpret_cast<const char*>(image.data() + strings.sh_offset);
    const char* const name = "__cxa_finalize";
    for (size_t at = 0; at < strings.sh_size; at += strlen(names + at) + 1) {
        if (strcmp(names + at, name) == 0) {
            image[strings.sh_offset + at + strlen(name) - 1] ^= 0xff;
            return;
        }
    }
    throw std::runtime_error("no finalizer name");
}

}  // namespace elfpatch

#endif
