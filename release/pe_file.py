"""Reading 64-bit PE images (kinly's Windows binaries) for the release tools.

Only what the tools need: the headers' security flags, the sections and
their characteristics, imported DLL names, the build id (the CodeView record
of the debug directory) and bytes by relative virtual address, with which the
stack walker reads .pdata and .xdata.
"""

import struct

# IMAGE_DLLCHARACTERISTICS_*
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
# IMAGE_SCN_*
SCN_CNT_CODE = 0x00000020
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
# Data directory indexes.
DIR_IMPORT = 1
DIR_EXCEPTION = 3
DIR_DEBUG = 6
DEBUG_TYPE_CODEVIEW = 2


class PeError(Exception):
    pass


class Section:
    def __init__(self, name, virtual_address, virtual_size, raw_offset, raw_size, characteristics):
        self.name = name
        self.virtual_address = virtual_address
        self.virtual_size = virtual_size
        self.raw_offset = raw_offset
        self.raw_size = raw_size
        self.characteristics = characteristics

    @property
    def executable(self):
        return bool(self.characteristics & (SCN_MEM_EXECUTE | SCN_CNT_CODE))

    @property
    def writable(self):
        return bool(self.characteristics & SCN_MEM_WRITE)


class PeFile:
    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.data = f.read()
        d = self.data
        if len(d) < 0x40 or d[:2] != b'MZ':
            raise PeError('%s: not a PE file (no MZ header)' % path)
        pe = struct.unpack_from('<I', d, 0x3c)[0]
        if d[pe:pe + 4] != b'PE\0\0':
            raise PeError('%s: not a PE file (no PE signature)' % path)
        (self.machine, count, self.timestamp, symbols_at, _, optional_size,
         self.characteristics) = struct.unpack_from('<HHIIIHH', d, pe + 4)
        opt = pe + 24
        if struct.unpack_from('<H', d, opt)[0] != 0x20b:
            raise PeError('%s: not a 64-bit (PE32+) image' % path)
        self.image_base = struct.unpack_from('<Q', d, opt + 24)[0]
        self.size_of_image = struct.unpack_from('<I', d, opt + 56)[0]
        self.dll_characteristics = struct.unpack_from('<H', d, opt + 70)[0]
        dir_count = struct.unpack_from('<I', d, opt + 108)[0]
        self.directories = [struct.unpack_from('<II', d, opt + 112 + 8 * i) for i in range(min(dir_count, 16))]
        # Long section names ("/123") are offsets into the COFF string table.
        strings_at = symbols_at + 18 * struct.unpack_from('<I', d, pe + 16)[0] if symbols_at else 0
        self.sections = []
        at = opt + optional_size
        for _ in range(count):
            raw_name, vsize, vaddr, rsize, roff = struct.unpack_from('<8sIIII', d, at)
            chars = struct.unpack_from('<I', d, at + 36)[0]
            name = raw_name.rstrip(b'\0').decode('latin-1')
            if name.startswith('/') and strings_at and name[1:].isdigit():
                start = strings_at + int(name[1:])
                end = d.find(b'\0', start)
                name = d[start:end].decode('latin-1')
            self.sections.append(Section(name, vaddr, vsize, roff, rsize, chars))
            at += 40

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def read(self, rva, size):
        """The bytes at `rva`; None when they are not all stored in the file."""
        for s in self.sections:
            if s.virtual_address <= rva and rva + size <= s.virtual_address + max(s.virtual_size, s.raw_size):
                if s.raw_size == 0 or rva + size > s.virtual_address + s.raw_size:
                    return None
                start = s.raw_offset + rva - s.virtual_address
                chunk = self.data[start:start + size]
                return chunk if len(chunk) == size else None
        return None

    def cstring(self, rva):
        out = bytearray()
        while True:
            b = self.read(rva + len(out), 1)
            if not b or b == b'\0':
                return out.decode('latin-1')
            out += b

    def imports(self):
        """Lower-case names of the DLLs the image imports."""
        rva, size = self.directory(DIR_IMPORT)
        names = []
        while rva and size:
            entry = self.read(rva, 20)
            if entry is None or entry == b'\0' * 20:
                break
            names.append(self.cstring(struct.unpack_from('<I', entry, 12)[0]).lower())
            rva += 20
        return names

    def imported_functions(self, dll):
        """The names of the functions the image imports from `dll` by name."""
        rva, size = self.directory(DIR_IMPORT)
        names = []
        while rva and size:
            entry = self.read(rva, 20)
            if entry is None or entry == b'\0' * 20:
                break
            lookup, _, _, name_rva, first_thunk = struct.unpack('<IIIII', entry)
            if self.cstring(name_rva).lower() == dll.lower():
                thunk = lookup or first_thunk
                while True:
                    raw = self.read(thunk, 8)
                    if raw is None:
                        break
                    (value,) = struct.unpack('<Q', raw)
                    if value == 0:
                        break
                    if not value >> 63:  # By name: a hint, then the name.
                        names.append(self.cstring((value & 0x7FFFFFFF) + 2))
                    thunk += 8
            rva += 20
        return names

    def build_id(self):
        """The id by which a minidump's module list names this build: the
        CodeView record's GUID and age when the image has one, else its time
        stamp and image size (as a symbol store keys images)."""
        rva, size = self.directory(DIR_DEBUG)
        for i in range(size // 28):
            entry = self.read(rva + 28 * i, 28)
            if entry is None:
                break
            kind, data_size, data_rva = struct.unpack_from('<12xIIIxxxx', entry)
            if kind == DEBUG_TYPE_CODEVIEW and data_size >= 24:
                record = self.read(data_rva, 24)
                if record and record[:4] == b'RSDS':
                    return codeview_id(record)
        return image_id(self.timestamp, self.size_of_image)

    def runtime_functions(self):
        """The .pdata table: sorted (begin, end, unwind info) RVAs."""
        rva, size = self.directory(DIR_EXCEPTION)
        table = self.read(rva, size) if rva and size else None
        if table is None:
            return []
        return sorted(struct.iter_unpack('<III', table[:size - size % 12]))


def image_id(timestamp, size_of_image):
    """An image's id without a CodeView record: time stamp and size."""
    return '%08X%x' % (timestamp, size_of_image)


def codeview_id(record):
    """'RSDS', GUID (16 bytes) and age of a CodeView record as hex text."""
    return record[4:20].hex() + '-%d' % struct.unpack_from('<I', record, 20)[0]


def _resource_key(pe, base, entry_name):
    """A resource directory entry's name: an integer ID or a text."""
    if entry_name & 0x80000000:
        at = base + (entry_name & 0x7FFFFFFF)
        length = struct.unpack('<H', pe.read(at, 2))[0]
        return pe.read(at + 2, 2 * length).decode('utf-16-le')
    return entry_name


def resource(pe, kind, name):
    """The bytes of the first language of resource `kind`/`name` (integer IDs
    or texts, e.g. 16/1 for the version block, "DSAPEM"/"DSAPUB"), or None."""
    base, size = pe.directory(2)
    if not base:
        return None

    def entries(at):
        header = pe.read(at, 16)
        if header is None:
            return []
        named, numbered = struct.unpack_from('<HH', header, 12)
        out = []
        for i in range(named + numbered):
            key, target = struct.unpack('<II', pe.read(at + 16 + 8 * i, 8))
            out.append((_resource_key(pe, base, key), target))
        return out

    at = base
    for wanted in (kind, name, None):
        match = [t for k, t in entries(at) if wanted is None or k == wanted]
        if not match:
            return None
        target = match[0]
        if not target & 0x80000000:
            data_rva, data_size = struct.unpack('<II', pe.read(base + target, 8))
            return pe.read(data_rva, data_size)
        at = base + (target & 0x7FFFFFFF)
    return None


def version_text(pe):
    """The "FileVersion" text and the fixed file version numbers of the
    version block: (text, (a, b, c, d)), or None."""
    block = resource(pe, 16, 1)
    if block is None:
        return None
    at = block.find(struct.pack('<I', 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from('<II', block, at + 8)
    key = 'FileVersion'.encode('utf-16-le') + b'\0\0'
    k = block.find(key)
    if k < 0:
        return None
    v = k + len(key)
    v += (-v) % 4  # The value starts on a 4-byte boundary of the block.
    end = v
    while end + 1 < len(block) and block[end:end + 2] != b'\0\0':
        end += 2
    return block[v:end].decode('utf-16-le'), (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


if __name__ == '__main__':
    # pe_file.py FILE [version | resource TYPE NAME]: for scripts and tests.
    import sys
    image = PeFile(sys.argv[1])
    what = sys.argv[2] if len(sys.argv) > 2 else 'version'
    if what == 'version':
        found = version_text(image)
        if found is None:
            sys.exit('%s: no version block' % sys.argv[1])
        print(found[0], '.'.join(str(n) for n in found[1]))
    elif what == 'resource':
        data = resource(image, sys.argv[3], sys.argv[4])
        if data is None:
            sys.exit('%s: no resource %s/%s' % (sys.argv[1], sys.argv[3], sys.argv[4]))
        sys.stdout.buffer.write(data)
    elif what == 'build-id':
        print(image.build_id() or sys.exit('%s: no build id' % sys.argv[1]))
    else:
        sys.exit('usage: pe_file.py FILE [version | resource TYPE NAME | build-id]')
