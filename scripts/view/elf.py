"""An ELF file's headers, program headers, sections and symbols, for either
class and byte order, with the raw offsets that the byte table needs.

Our own reader rather than pyelftools (Debian's python3-pyelftools), which
reads the same: the byte table walks the file field by field, each at its
offset and in its width, which the library's parsed structures do not keep
together, and this reader is all that `show.py file` needs, with no
package beyond Python for the learner's first command."""
import struct


class Elf:
    """An ELF file's headers, program headers, sections and symbols, for
    either class (32 or 64 bits) and either byte order."""

    def __init__(self, data):
        if data[:4] != b"\x7fELF":
            raise ValueError("not an ELF file")
        self.data = data
        self.wide = data[4] == 2  # ELFCLASS64
        self.order = "<" if data[5] == 1 else ">"  # ELFDATA2LSB or 2MSB
        word = "Q" if self.wide else "I"
        (self.type, self.machine, self.version, self.entry, self.phoff, self.shoff, self.flags, self.ehsize,
         self.phentsize, self.phnum, self.shentsize, self.shnum, self.shstrndx) = self.unpack(
            f"HHI{word}{word}{word}IHHHHHH", 16)
        self.segments = [self.segment(self.phoff + i * self.phentsize) for i in range(self.phnum)]
        self.sections = [self.section(self.shoff + i * self.shentsize) for i in range(self.shnum)]
        names = self.sections[self.shstrndx] if self.shnum else None
        for section in self.sections:
            section["name"] = self.string(names["offset"] + section["name"]) if names else ""

    def unpack(self, layout, offset):
        return struct.unpack_from(self.order + layout, self.data, offset)

    def string(self, offset):
        return self.data[offset:self.data.index(b"\0", offset)].decode()

    def segment(self, at):
        if self.wide:
            kind, flags, offset, vaddr, _, filesz, memsz, align = self.unpack("IIQQQQQQ", at)
        else:
            kind, offset, vaddr, _, filesz, memsz, flags, align = self.unpack("IIIIIIII", at)
        return dict(kind=kind, flags=flags, offset=offset, vaddr=vaddr, filesz=filesz, memsz=memsz, align=align)

    def section(self, at):
        word = "Q" if self.wide else "I"
        name, kind, flags, addr, offset, size, link, info, align, entsize = self.unpack(
            f"II{word}{word}{word}{word}II{word}{word}", at)
        return dict(name=name, kind=kind, flags=flags, addr=addr, offset=offset, size=size, align=align)

    def named(self, name):
        return next((s for s in self.sections if s["name"] == name), None)

    def bytes_of(self, section):
        return self.data[section["offset"]:section["offset"] + section["size"]]

    def functions(self):
        """The functions the symbol table names, by address: (address, size,
        name); and the other code symbols that nm shows, such as the save and
        restore routines the PowerPC linker writes (_restgpr_14_x...), which
        have no type and no size. Not ARM's mapping symbols ($x, $d), which
        nm hides."""
        table, found = self.named(".symtab"), []
        if not table:
            return found
        strings = self.sections[[s["name"] for s in self.sections].index(".strtab")]["offset"]
        size = 24 if self.wide else 16
        for at in range(table["offset"], table["offset"] + table["size"], size):
            if self.wide:
                name, info, _, shndx, value, length = self.unpack("IBBHQQ", at)
            else:
                name, value, length, info, _, shndx = self.unpack("IIIBBH", at)
            named = self.string(strings + name)
            if info & 0xF == 2 or (info & 0xF == 0 and shndx and named and not named.startswith("$")):  # FUNC, NOTYPE
                found.append((value & ~1 if self.machine == 40 else value, length, named))
        return sorted(found)


MACHINES = {2: "SPARC", 3: "i386", 4: "m68k", 8: "MIPS", 15: "PA-RISC", 20: "PowerPC", 21: "64-bit PowerPC",
            22: "s390", 40: "ARM", 42: "SuperH", 43: "SPARC V9", 62: "x86-64", 164: "Hexagon", 183: "AArch64",
            243: "RISC-V", 258: "LoongArch", 0x9026: "Alpha"}
SEGMENT_KINDS = {1: "LOAD", 4: "NOTE", 6: "PHDR", 0x6474E551: "GNU_STACK"}
PROCESSOR_SEGMENTS = {(8, 0x70000003): "MIPS_ABIFLAGS", (243, 0x70000003): "RISCV_ATTRIBUTES",
                      (40, 0x70000001): "ARM_EXIDX"}
SECTION_KINDS = {0: "NULL", 1: "PROGBITS", 3: "STRTAB", 8: "NOBITS"}


def rights(flags):
    return ("R" if flags & 4 else "") + ("W" if flags & 2 else "") + ("E" if flags & 1 else "")
