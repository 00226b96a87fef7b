// A bounds-checked reader of ELF section headers and notes.
#include "platform/FileVersion.h"

#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace pellmar {
namespace {

// ELF file header (e_ident and the fields we need), offsets for 32- and 64-bit files.
constexpr std::size_t kIdentSize = 16;
constexpr std::size_t kClassOffset = 4; // EI_CLASS: 1 = 32-bit, 2 = 64-bit
constexpr std::size_t kDataOffset = 5;  // EI_DATA: 1 = little-endian
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::size_t kHeaderSize32 = 52;
constexpr std::size_t kHeaderSize64 = 64;
constexpr std::size_t kShoff32 = 0x20;     // e_shoff, 4 bytes
constexpr std::size_t kShoff64 = 0x28;     // e_shoff, 8 bytes
constexpr std::size_t kShentsize32 = 0x2E; // e_shentsize, 2 bytes
constexpr std::size_t kShentsize64 = 0x3A;
constexpr std::size_t kShnum32 = 0x30; // e_shnum, 2 bytes
constexpr std::size_t kShnum64 = 0x3C;
constexpr std::size_t kShstrndx32 = 0x32; // e_shstrndx, 2 bytes
constexpr std::size_t kShstrndx64 = 0x3E;
constexpr std::uint16_t kShnXindex = 0xFFFF; // real e_shstrndx is in section 0's sh_link

// Section header fields.
constexpr std::size_t kSectionHeaderSize32 = 40;
constexpr std::size_t kSectionHeaderSize64 = 64;
constexpr std::size_t kShName = 0;      // sh_name, 4 bytes, offset into the name table
constexpr std::size_t kShType = 4;      // sh_type, 4 bytes
constexpr std::size_t kShOffset32 = 16; // sh_offset
constexpr std::size_t kShOffset64 = 24;
constexpr std::size_t kShSize32 = 20; // sh_size
constexpr std::size_t kShSize64 = 32;
constexpr std::size_t kShLink32 = 24; // sh_link, 4 bytes
constexpr std::size_t kShLink64 = 40;
constexpr std::uint32_t kShtNobits = 8; // a section without file contents

// Note entry: namesz, descsz, type (4 bytes each), name and desc padded to 4 bytes.
constexpr std::size_t kNoteHeaderSize = 12;
// The explicit length includes the terminating NUL, which the note's name field also carries.
constexpr std::string_view kNoteOwner{"Pellmar\0", 8};
constexpr std::uint32_t kNoteType = 1;
constexpr std::size_t kVersionDescSize = 8; // four 16-bit numbers

// Bounds on what a sane executable holds; larger claims are damage.
constexpr std::uint64_t kMaxSections = 1 << 16;
// Bounds chosen so that damaged headers cannot trigger huge reads or allocations.
constexpr std::uint64_t kMaxSectionTable = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxNameTable = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxNoteSection = 64 * 1024;

std::uint64_t GetU64(std::string_view in, std::size_t offset) {
    // Little-endian: the low word first, then the high word shifted up 32 bits.
    return GetU32(in, offset) | static_cast<std::uint64_t>(GetU32(in, offset + 4)) << 32;
}

// Reads ranges of a file, refusing any range outside it.
class FileRanges {
public:
    // The size is taken once, at construction. Ok() is false when the file did not open or its
    // size could not be read.
    explicit FileRanges(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        std::error_code ec;
        size_ = std::filesystem::file_size(file, ec);
        ok_ = in_.good() && !ec;
    }
    bool Ok() const { return ok_; }
    std::optional<std::string> Read(std::uint64_t offset, std::uint64_t length) {
        // Testing offset first keeps size_ - offset from wrapping, and avoids computing offset +
        // length. For size 100, offset 90 and length 20: 20 > 10, so the read is refused.
        if (offset > size_ || length > size_ - offset)
            return std::nullopt;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        // A previous short read leaves eof or fail set, which would make this seek fail.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(bytes.data(), static_cast<std::streamsize>(length));
        // Catches a file that shrank after its size was taken.
        if (static_cast<std::uint64_t>(in_.gcount()) != length)
            return std::nullopt;
        return bytes;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
    bool ok_ = false;
};

struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

// ReadHeader fills is64_ and the table fields that SectionAt depends on, so it must run before
// SectionAt. FindSection calls it anew each time.
class ElfReader {
public:
    explicit ElfReader(const std::filesystem::path& file) : ranges_(file) {}

    // File offset and size of the section with the given name.
    std::optional<Section> FindSection(std::string_view wanted) {
        if (!ranges_.Ok() || !ReadHeader())
            return std::nullopt;
        // The whole section table is read at once. ReadHeader has capped shnum_ * shentsize_ at
        // kMaxSectionTable, so the product cannot overflow.
        const auto table = ranges_.Read(shoff_, shnum_ * shentsize_);
        if (!table)
            return std::nullopt;
        // The name table index must fall inside the table just read.
        if (shstrndx_ >= shnum_)
            return std::nullopt;
        const Section names = SectionAt(*table, shstrndx_);
        // A NOBITS name table has no bytes in the file, so its offset and size mean nothing to
        // read.
        if (names.type == kShtNobits || names.size > kMaxNameTable)
            return std::nullopt;
        const auto nameTable = ranges_.Read(names.offset, names.size);
        if (!nameTable)
            return std::nullopt;
        for (std::uint64_t i = 0; i < shnum_; ++i) {
            const Section s = SectionAt(*table, i);
            // NameAt gives an empty name for a bad offset or a missing NUL, so such sections never
            // match a non-empty name.
            if (s.type != kShtNobits && NameAt(*nameTable, s.name) == wanted)
                return s;
        }
        return std::nullopt;
    }

    // nullopt when the range lies outside the file. Callers limit s.size before calling.
    std::optional<std::string> Contents(const Section& s) { return ranges_.Read(s.offset, s.size); }

private:
    bool ReadHeader() {
        const auto ident = ranges_.Read(0, kIdentSize);
        // Only little-endian ELF files are accepted, because every field read below is
        // little-endian.
        if (!ident ||
            !ident->starts_with("\x7F"
                                "ELF") ||
            static_cast<std::uint8_t>((*ident)[kDataOffset]) != kLittleEndian)
            return false;
        const auto cls = static_cast<std::uint8_t>((*ident)[kClassOffset]);
        if (cls != kClass32 && cls != kClass64)
            return false;
        is64_ = cls == kClass64;
        const auto header = ranges_.Read(0, is64_ ? kHeaderSize64 : kHeaderSize32);
        if (!header)
            return false;
        // A 32-bit file's fields are widened, so the rest of the code is the same for both
        // classes.
        shoff_ = is64_ ? GetU64(*header, kShoff64) : GetU32(*header, kShoff32);
        shentsize_ = GetU16(*header, is64_ ? kShentsize64 : kShentsize32);
        shnum_ = GetU16(*header, is64_ ? kShnum64 : kShnum32);
        shstrndx_ = GetU16(*header, is64_ ? kShstrndx64 : kShstrndx32);
        // e_shoff 0 means there is no section table. An entry smaller than the standard header
        // would make SectionAt read past its entry.
        if (shoff_ == 0 || shentsize_ < (is64_ ? kSectionHeaderSize64 : kSectionHeaderSize32))
            return false;
        // Many sections: the real count and name table index live in section header 0.
        if (shnum_ == 0 || shstrndx_ == kShnXindex) {
            // Only entry 0 is needed. A count field of 0 takes the count from its sh_size, and an
            // index of 0xFFFF takes it from its sh_link.
            const auto first = ranges_.Read(shoff_, shentsize_);
            if (!first)
                return false;
            const Section s0 = SectionAt(*first, 0);
            if (shnum_ == 0)
                shnum_ = s0.size;
            if (shstrndx_ == kShnXindex)
                shstrndx_ = s0.link;
        }
        // The count must be non-zero and at most 65536, and the table at most 16 MiB, before
        // anything is read at shoff_.
        return shnum_ > 0 && shnum_ <= kMaxSections && shnum_ * shentsize_ <= kMaxSectionTable;
    }

    // Callers read the table whole first, so index * shentsize_ lies inside it.
    Section SectionAt(std::string_view table, std::uint64_t index) const {
        // shentsize_ is at least the standard header size, so every field offset below lies inside
        // this entry.
        const std::string_view h = table.substr(static_cast<std::size_t>(index * shentsize_));
        Section s;
        s.name = GetU32(h, kShName);
        s.type = GetU32(h, kShType);
        s.offset = is64_ ? GetU64(h, kShOffset64) : GetU32(h, kShOffset32);
        s.size = is64_ ? GetU64(h, kShSize64) : GetU32(h, kShSize32);
        s.link = GetU32(h, is64_ ? kShLink64 : kShLink32);
        return s;
    }

    static std::string_view NameAt(std::string_view table, std::uint32_t offset) {
        // An offset past the table, or a name without its NUL, gives the empty name.
        if (offset >= table.size())
            return {};
        const std::string_view rest = table.substr(offset);
        const auto end = rest.find('\0');
        return end == std::string_view::npos ? std::string_view() : rest.substr(0, end);
    }

    FileRanges ranges_;
    bool is64_ = false;
    std::uint64_t shoff_ = 0;
    std::uint64_t shentsize_ = 0;
    std::uint64_t shnum_ = 0;
    std::uint64_t shstrndx_ = 0;
};

std::uint64_t Pad4(std::uint64_t n) {
    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    return (n + 3) & ~std::uint64_t{3};
}

} // namespace

// Returns the absolute file offset of the version note's 8-byte description, or nothing when the
// file is not a readable ELF file or holds no such note.
std::optional<std::uint64_t> FindFileVersionOffset(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    ElfReader elf(file);
    const auto section = elf.FindSection(kVersionNoteSection);
    // Bounds the allocation made by Contents to kMaxNoteSection.
    if (!section || section->size > kMaxNoteSection)
        return std::nullopt;
    const auto notes = elf.Contents(*section);
    if (!notes)
        return std::nullopt;
    // Walk the notes of the section; sizes are checked against what is left.
    std::uint64_t pos = 0;
    // next never exceeds the size, so pos stays within the notes and the subtraction cannot wrap.
    while (notes->size() - pos >= kNoteHeaderSize) {
        const std::uint64_t nameSize = GetU32(*notes, pos);
        const std::uint64_t descSize = GetU32(*notes, pos + 4);
        const std::uint32_t type = GetU32(*notes, pos + 8);
        const std::uint64_t namePos = pos + kNoteHeaderSize;
        // Sizes are held in 64 bits, so the padded sums cannot overflow. For namesz 8 and descsz 8
        // at pos 0: the name is at 12, the description at 20, and the next note at 28.
        const std::uint64_t descPos = namePos + Pad4(nameSize);
        const std::uint64_t next = descPos + Pad4(descSize);
        if (next > notes->size())
            return std::nullopt;
        const std::string_view name = std::string_view(*notes).substr(namePos, nameSize);
        // The first note with the right owner, type and a description of at least 8 bytes wins;
        // any extra description bytes are ignored.
        if (name == kNoteOwner && type == kNoteType && descSize >= kVersionDescSize)
            return section->offset + descPos;
        pos = next;
    }
    return std::nullopt;
}

std::optional<FileVersionInfo> ReadFileVersion(const std::filesystem::path& file) {
    const auto offset = FindFileVersionOffset(file);
    if (!offset)
        return std::nullopt;
    // Reopens the file and reads the 8 bytes at that offset. The seek is not checked; a short read
    // is caught by gcount.
    std::ifstream in(file, std::ios::binary);
    std::string desc(kVersionDescSize, '\0');
    in.seekg(static_cast<std::streamoff>(*offset));
    in.read(desc.data(), static_cast<std::streamsize>(desc.size()));
    if (static_cast<std::size_t>(in.gcount()) != desc.size())
        return std::nullopt;
    // Four little-endian 16-bit numbers, in the order they are stored.
    return FileVersionInfo{GetU16(desc, 0), GetU16(desc, 2), GetU16(desc, 4), GetU16(desc, 6)};
}

} // namespace pellmar
