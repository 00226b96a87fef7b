/*
 * Tests reading a four-part file version from a note section of an ELF file. ElfImage builds a
 * small file by hand: header, the note bytes, the section name table and three section headers;
 * Note and Version build the note content. The tests read this program's own stamp and a stamped
 * copy, read both 32- and 64-bit files, and check that each damaged or incomplete file gives no
 * version.
 */
#include "platform/FileVersion.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/Bytes.h"
#include "platform/ProgramDir.h"
#include "support/TempDir.h"
#include "support/VersionStamp.h"

using namespace pellmar;
using pellmar::test::TempDir;

namespace {

// A minimal little-endian ELF file: header, the note section's bytes, the section name
// table and three section headers (null, names, note).
struct ElfImage {
    // Chooses the ELF class: 64-bit headers use 8-byte address fields, and 32-bit ones use 4-byte
    // fields.
    bool is64 = true;
    Bytes notes;
    // The note section is found by this name, so changing it makes the file carry no version.
    std::string noteName = ".note.pellmar.version";

    // Worked layout for one 28-byte note: the notes start at 64, the 33-byte name table starts at
    // 92, and 125 rounded up to a multiple of 8 puts the section table at 128.
    Bytes Build() const {
        const std::size_t headerSize = is64 ? 64 : 52;
        const std::size_t sectionSize = is64 ? 64 : 40;
        // The name table starts with an empty name at offset 0; ".shstrtab" takes offsets 1 to 10,
        // so the note's name begins at 11, the offset the third section header uses.
        const std::string names = std::string("\0.shstrtab\0", 11) + noteName + '\0';
        const std::size_t notesAt = headerSize;
        const std::size_t namesAt = notesAt + notes.size();
        const std::size_t tableAt = (namesAt + names.size() + 7) & ~std::size_t{7};

        Bytes out = "\x7F"
                    "ELF";
        out += static_cast<char>(is64 ? 2 : 1); // class
        out += '\x01';                          // little-endian
        out += '\x01';                          // version
        out.resize(16, '\0');
        PutU16(out, 2);  // e_type: executable
        PutU16(out, 62); // e_machine
        PutU32(out, 1);  // e_version
        // In a 64-bit file an address is written as its low 32 bits and then its high 32 bits,
        // which is little-endian order; a 32-bit file gets only the low half.
        auto putAddr = [&](std::uint64_t v) {
            PutU32(out, static_cast<std::uint32_t>(v));
            if (is64)
                PutU32(out, static_cast<std::uint32_t>(v >> 32));
        };
        putAddr(0);       // e_entry
        putAddr(0);       // e_phoff
        putAddr(tableAt); // e_shoff
        PutU32(out, 0);   // e_flags
        PutU16(out, static_cast<std::uint16_t>(headerSize));
        PutU16(out, 0); // e_phentsize
        PutU16(out, 0); // e_phnum
        PutU16(out, static_cast<std::uint16_t>(sectionSize));
        PutU16(out, 3); // e_shnum
        PutU16(out, 1); // e_shstrndx
        // Checks that the fields written so far add up to the declared header size for the chosen
        // class.
        EXPECT_EQ(out.size(), headerSize);
        out += notes;
        out += names;
        // Pads with zeros up to the aligned place of the section table.
        out.resize(tableAt, '\0');
        auto putSection = [&](std::uint32_t name, std::uint32_t type, std::uint64_t offset,
                              std::uint64_t size) {
            PutU32(out, name);
            PutU32(out, type);
            putAddr(0); // sh_flags
            putAddr(0); // sh_addr
            putAddr(offset);
            putAddr(size);
            PutU32(out, 0); // sh_link
            PutU32(out, 0); // sh_info
            // Every section is written with the same alignment field of 4.
            putAddr(4);     // sh_addralign
            putAddr(0);     // sh_entsize
        };
        // Section 0 is the empty entry ELF expects; section 1 is the name table of type 3, and
        // section 2 is the note section of type 7.
        putSection(0, 0, 0, 0);
        putSection(1, 3, namesAt, names.size());
        putSection(11, 7, notesAt, notes.size());
        return out;
    }
};

// The ELF note layout: name size, description size and type as 32-bit words, then the name and the
// description, each padded with zeros to a multiple of 4.
Bytes Note(std::string_view owner, std::uint32_t type, Bytes desc) {
    Bytes n;
    PutU32(n, static_cast<std::uint32_t>(owner.size()));
    PutU32(n, static_cast<std::uint32_t>(desc.size()));
    PutU32(n, type);
    n += owner;
    n.resize((n.size() + 3) & ~std::size_t{3}, '\0');
    n += desc;
    n.resize((n.size() + 3) & ~std::size_t{3}, '\0');
    return n;
}

// Each of the four parts is written as a 16-bit little-endian value, 8 bytes in all.
Bytes Version(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    Bytes v;
    for (auto n : {a, b, c, d})
        PutU16(v, n);
    return v;
}

// The owner includes its terminating zero, so its size field is 8.
const std::string_view kOwner{"Pellmar\0", 8};

} // namespace

// Worked packing: parts 1, 0, 0, 1 give Ms 0x00010000 from the first two and Ls 0x00000001 from
// the last two.
TEST(FileVersion, ReadsTheStampOfThisProgram) {
    const auto v = ReadFileVersion(ProgramFile());
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (FileVersionInfo{1, 0, 0, 1}));
    EXPECT_EQ(v->Ms(), 0x00010000u);
    EXPECT_EQ(v->Ls(), 0x00000001u);
}

TEST(FileVersion, StampedCopyCarriesOtherNumbers) {
    TempDir dir;
    const auto copy = dir / "Pellmar.exe";
    test::WriteStampedCopy(ProgramFile(), copy, {1, 5, 1, 3});
    const auto v = ReadFileVersion(copy);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (FileVersionInfo{1, 5, 1, 3}));
    EXPECT_EQ(v->Ms(), 0x00010005u);
    EXPECT_EQ(v->Ls(), 0x00010003u);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(ReadFileVersion(ProgramFile()), (FileVersionInfo{1, 0, 0, 1}));
}

// The note of another owner and the note of type 2 are skipped, so only the type 1 note gives the
// version, including a part of 65535.
TEST(FileVersion, ReadsBothElfClasses) {
    TempDir dir;
    for (bool is64 : {true, false}) {
        ElfImage image;
        image.is64 = is64;
        // Other notes before ours are stepped over.
        image.notes = Note("GNU", 3, "abcdefgh") + Note(kOwner, 2, Version(9, 9, 9, 9)) +
                      Note(kOwner, 1, Version(2, 3, 4, 65535));
        EXPECT_EQ(ReadFileVersion(dir.WriteFile("elf", image.Build())),
                  (FileVersionInfo{2, 3, 4, 65535}))
            << is64;
    }
}

// Each case starts from an image that does read and changes one thing, so any failure can come
// only from that change.
TEST(FileVersion, NoVersionWithoutAWholeNote) {
    TempDir dir;
    ElfImage good;
    good.notes = Note(kOwner, 1, Version(1, 2, 3, 4));
    const Bytes image = good.Build();
    ASSERT_TRUE(ReadFileVersion(dir.WriteFile("good", image)));

    auto damaged = [&](std::size_t offset, Bytes bytes) {
        Bytes b = image;
        b.replace(offset, bytes.size(), bytes);
        return b;
    };
    auto u32 = [](std::uint32_t v) {
        Bytes b;
        PutU32(b, v);
        return b;
    };
    // In a 64-bit header, offset 0x28 holds the section table offset; its low 32 bits are enough
    // here.
    const std::size_t tableAt = GetU32(image, 0x28);
    // The note section's header is the third, after two 64-byte entries; in it the name sits at
    // +0, the type at +4, the offset at +24 and the size at +32.
    const std::size_t noteHeader = tableAt + 2 * 64;
    ElfImage otherName = good;
    otherName.noteName = ".note.other";
    ElfImage wrongOwner = good;
    wrongOwner.notes = Note("Pellmax", 1, Version(1, 2, 3, 4));
    ElfImage shortDesc = good;
    shortDesc.notes = Note(kOwner, 1, "abc");
    ElfImage hugeName = good;
    // The note claims a name of 0xFFFFFFF0 bytes, far larger than the section, and a check that
    // added sizes without bounds could wrap past it.
    hugeName.notes = u32(0xFFFFFFF0) + u32(8) + u32(1) + Version(1, 2, 3, 4);

    // The damaged fields follow the 64-bit header: offset 5 is the byte order, 4 the class, 0x3A
    // the section entry size and 0x3E the name table index; type 8 marks a section with no bytes
    // in the file.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", ""},
        {"not ELF", "#!/bin/sh\necho hello\n"},
        {"big-endian", damaged(5, "\x02")},
        {"class 3", damaged(4, "\x03")},
        {"header only", image.substr(0, 64)},
        {"truncated before the notes", image.substr(0, 70)},
        {"truncated section table", image.substr(0, image.size() - 10)},
        {"table past the end", damaged(0x28, u32(0x7FFFFFF0))},
        {"table offset wraps", damaged(0x28, u32(0xFFFFFFFF) + u32(0xFFFFFFFF))},
        {"name table index out of range", damaged(0x3E, "\x09\x00")},
        {"section entry too small", damaged(0x3A, "\x10\x00")},
        {"note past the end", damaged(noteHeader + 24, u32(0x7FFFFFFF))},
        {"note offset at the top", damaged(noteHeader + 24, u32(0xFFFFFFFF) + u32(0xFFFFFFFF))},
        {"note size huge", damaged(noteHeader + 32, u32(0xFFFFFFFF) + u32(0xFFFFFFFF))},
        {"name offset past the table", damaged(noteHeader, u32(5000))},
        {"note without file data", damaged(noteHeader + 4, u32(8))},
        {"other section name", otherName.Build()},
        {"other owner", wrongOwner.Build()},
        {"short description", shortDesc.Build()},
        {"note name size past the section", hugeName.Build()},
    };
    // The same file name is written again for each case, and every case must give no version.
    for (const auto& [what, bytes] : cases)
        EXPECT_EQ(ReadFileVersion(dir.WriteFile("bad", bytes)), std::nullopt) << what;
    // This program cut short: its section table lies at the end.
    for (auto size : {std::uintmax_t{100}, std::filesystem::file_size(ProgramFile()) / 2}) {
        std::filesystem::copy_file(ProgramFile(), dir / "cut",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(dir / "cut", size);
        EXPECT_EQ(ReadFileVersion(dir / "cut"), std::nullopt) << size;
    }
    // A missing path and a directory both give no version, without an exception.
    EXPECT_EQ(ReadFileVersion(dir / "missing"), std::nullopt);
    EXPECT_EQ(ReadFileVersion(dir.Path()), std::nullopt);
    // Stamping a file that has no version note throws and does not write a copy without a stamp.
    EXPECT_THROW(test::WriteStampedCopy(dir.WriteFile("plain", "x"), dir / "copy", {1, 2, 3, 4}),
                 std::runtime_error);
}
