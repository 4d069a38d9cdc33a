// A bounds-checked view of a 64-bit little-endian ELF file held in memory, in <elf.h>'s types:
// its header, section and program headers, string tables, table sections and dynamic entries.
// Every read is checked against the bytes first, so any bytes at all can be looked at.
#ifndef HOST_OS_ELFVIEW_H
#define HOST_OS_ELFVIEW_H

#include <elf.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

class ElfView {
public:
    // Checks the identification and that the section and program header tables lie in the
    // bytes, which must outlive the view; false with `error` saying what is wrong.
    bool Open(const uint8_t* data, size_t size, std::string* error);

    const Elf64_Ehdr& Header() const { return header_; }
    const std::vector<Elf64_Shdr>& Sections() const { return sections_; }
    const std::vector<Elf64_Phdr>& Segments() const { return segments_; }

    bool Has(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    const uint8_t* At(uint64_t offset) const { return data_ + offset; }  // after Has

    // The section called `name`; null when there is none.
    const Elf64_Shdr* FindSection(const char* name) const;
    // The section's name; "" when the name table does not hold it.
    std::string NameOf(const Elf64_Shdr& section) const;
    // Whether the section's bytes lie in the file (a zero-filled section has none).
    bool InFile(const Elf64_Shdr& section) const
    {
        return section.sh_type != SHT_NOBITS && Has(section.sh_offset, section.sh_size);
    }
    // The NUL-terminated string at `offset` of the string table section with index `table`;
    // null when it does not end inside the table.
    const char* StringAt(uint32_t table, uint64_t offset) const;

    // The number of whole entries of type T in a table section in the file, and entry `index`.
    template <typename T>
    uint64_t Count(const Elf64_Shdr& section) const
    {
        return InFile(section) ? section.sh_size / sizeof(T) : 0;
    }
    template <typename T>
    T Entry(const Elf64_Shdr& section, uint64_t index) const  // index < Count<T>
    {
        T entry;
        memcpy(&entry, At(section.sh_offset + index * sizeof(T)), sizeof(T));
        return entry;
    }

    // The dynamic segment's entries before DT_NULL; false when it has none or no DT_NULL.
    bool DynamicEntries(std::vector<Elf64_Dyn>* entries) const;

    // Whether [start, start + length) lies inside [outer, outer + outerLength), without overflow.
    static bool Within(uint64_t start, uint64_t length, uint64_t outer, uint64_t outerLength)
    {
        return start >= outer && length <= outerLength && start - outer <= outerLength - length;
    }
    // Whether the memory of a loadable segment with all of `flags` (PF_X, ...) holds
    // [address, address + size).
    bool Loaded(uint64_t address, uint64_t size, uint32_t flags = 0) const;
    // The file bytes that a loadable segment maps at [address, address + size); null when no
    // segment maps all of them from the file.
    const uint8_t* MappedFromFile(uint64_t address, uint64_t size) const;

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    Elf64_Ehdr header_ = {};
    std::vector<Elf64_Shdr> sections_;
    std::vector<Elf64_Phdr> segments_;
    uint32_t names_ = 0;  // index of the section name table
};

#endif
