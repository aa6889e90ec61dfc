#!/usr/bin/env python3
"""Prints the crashing thread's stack of a kinly minidump from a release's
symbols archive alone.

    dump_stack.py DUMP SYMBOLS      (SYMBOLS: kinly-<version>-symbols.tar.xz or its unpacked folder)

The stack is walked the way Windows unwinds x64 code: from the context the
dump saved at the failure, each frame's caller is found by undoing that
function's prologue as its unwind information (.pdata/.xdata of the shipped
binary) describes it, reading saved registers and the return address from
the stack memory in the dump; a function without unwind information is a leaf
whose return address is on top of the stack. Nothing is guessed from words
that look like code addresses. Each module of the dump is matched to the
archive's binary by its build id: the CodeView record when the dump has one,
else the image's time stamp and size, as the archive's build-ids.txt lists
them. Every frame is printed as module+offset with the
function, file and line that addr2line finds in the module's debug file
(inlined calls each on a line of their own, marked "inlined").

Exit code 0 when the crashing frame was named (the walk then goes on to the
stack's end or the first module the archive does not hold), 3 when the
archive cannot name it (another build, a module it does not hold), 1 on an
unreadable dump or archive, 2 on bad arguments.
"""

import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_file  # noqa: E402

ADDR2LINE = os.environ.get('KINLY_ADDR2LINE', 'x86_64-w64-mingw32-addr2line')
MAX_FRAMES = 128
REGISTERS = ['rax', 'rcx', 'rdx', 'rbx', 'rsp', 'rbp', 'rsi', 'rdi',
             'r8', 'r9', 'r10', 'r11', 'r12', 'r13', 'r14', 'r15']


class DumpError(Exception):
    pass


class Minidump:
    """The parts of a minidump the walk needs: modules, memory, the
    exception and its context."""

    def __init__(self, path):
        with open(path, 'rb') as f:
            self.data = f.read()
        d = self.data
        if len(d) < 32 or d[:4] != b'MDMP':
            raise DumpError('%s: not a minidump' % path)
        count, directory = struct.unpack_from('<II', d, 8)
        self.streams = {}
        for i in range(count):
            kind, size, rva = self._unpack('<III', directory + 12 * i)
            self.streams.setdefault(kind, (rva, size))
        self.modules = self._modules()
        self.memory = self._memory()
        self.exception = self._exception()

    def _unpack(self, fmt, at):
        if at < 0 or at + struct.calcsize(fmt) > len(self.data):
            raise DumpError('the dump is cut short (offset %d)' % at)
        return struct.unpack_from(fmt, self.data, at)

    def _bytes(self, rva, size):
        if rva + size > len(self.data):
            raise DumpError('the dump is cut short (offset %d)' % rva)
        return self.data[rva:rva + size]

    def _modules(self):
        modules = []
        if 4 not in self.streams:
            return modules
        rva, _ = self.streams[4]
        (count,) = self._unpack('<I', rva)
        for i in range(count):
            at = rva + 4 + 108 * i
            base, size, _, timestamp, name_rva = self._unpack('<QIIII', at)
            cv_size, cv_rva = self._unpack('<II', at + 76)
            (name_length,) = self._unpack('<I', name_rva)
            name = self._bytes(name_rva + 4, name_length).decode('utf-16-le', 'replace')
            build_id = pe_file.image_id(timestamp, size)
            if cv_size >= 24:
                record = self._bytes(cv_rva, 24)
                if record[:4] == b'RSDS':
                    build_id = pe_file.codeview_id(record)
            modules.append({'base': base, 'size': size, 'timestamp': timestamp,
                            'path': name, 'name': name.replace('\\', '/').split('/')[-1],
                            'build_id': build_id})
        return modules

    def _memory(self):
        ranges = []
        if 5 in self.streams:
            rva, _ = self.streams[5]
            (count,) = self._unpack('<I', rva)
            for i in range(count):
                start, size, data_rva = self._unpack('<QII', rva + 4 + 16 * i)
                ranges.append((start, self._bytes(data_rva, size)))
        if 9 in self.streams:
            rva, _ = self.streams[9]
            count, data_rva = self._unpack('<QQ', rva)
            for i in range(count):
                start, size = self._unpack('<QQ', rva + 16 + 16 * i)
                ranges.append((start, self._bytes(data_rva, size)))
                data_rva += size
        # The thread list's stacks, in case the memory lists leave them out.
        if 3 in self.streams:
            rva, _ = self.streams[3]
            (count,) = self._unpack('<I', rva)
            for i in range(count):
                start, size, data_rva = self._unpack('<QII', rva + 4 + 48 * i + 24)
                ranges.append((start, self._bytes(data_rva, size)))
        return ranges

    def _exception(self):
        if 6 not in self.streams:
            raise DumpError('the dump records no exception, so it has no crashing thread')
        rva, _ = self.streams[6]
        thread_id, = self._unpack('<I', rva)
        code, _, _, address = self._unpack('<IIQQ', rva + 8)
        context_size, context_rva = self._unpack('<II', rva + 160)
        if context_size < 0x100:
            raise DumpError('the exception has no saved x64 context')
        context = self._bytes(context_rva, context_size)
        registers = {name: struct.unpack_from('<Q', context, 0x78 + 8 * i)[0]
                     for i, name in enumerate(REGISTERS)}
        registers['rip'] = struct.unpack_from('<Q', context, 0xF8)[0]
        return {'thread_id': thread_id, 'code': code, 'address': address, 'registers': registers}

    def read64(self, address):
        for start, data in self.memory:
            if start <= address and address + 8 <= start + len(data):
                return struct.unpack_from('<Q', data, address - start)[0]
        return None

    def module_at(self, address):
        for m in self.modules:
            if m['base'] <= address < m['base'] + m['size']:
                return m
        return None


class Symbols:
    """The archive's binaries and debug files, found by build id or name."""

    def __init__(self, folder):
        self.folder = folder
        self.by_id = {}
        self.by_name = {}
        index = os.path.join(folder, 'build-ids.txt')
        if not os.path.isfile(index):
            raise DumpError('%s: no build-ids.txt; is this a kinly symbols archive?' % folder)
        with open(index) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 2:
                    self.by_id[fields[0]] = fields[1]
                    self.by_name[fields[1].lower()] = fields[1]
        self.images = {}

    def image_for(self, module):
        """(PeFile, debug file path) of the shipped binary that `module` is,
        or (None, reason)."""
        key = (module['base'], module['name'])
        if key in self.images:
            return self.images[key]
        result = (None, 'not in the symbols archive (a system DLL?): the walk ends here')
        name = self.by_id.get(module['build_id'])
        if name is not None:
            result = (pe_file.PeFile(os.path.join(self.folder, name)),
                      os.path.join(self.folder, name + '.debug'))
        elif module['name'].lower() in self.by_name:
            result = (None, 'the archive has another build of it (build id %s)' % module['build_id'])
        self.images[key] = result
        return result


def unwind_info_chain(image, entry):
    """Yields each unwind info record (flags, prolog size, frame register,
    frame offset, codes, function begin) of `entry`, following chains."""
    for _ in range(32):
        begin, _, info_rva = entry
        header = image.read(info_rva, 4)
        if header is None:
            raise DumpError('%s: unwind info at %#x unreadable' % (image.path, info_rva))
        version_flags, prolog, count, frame = header
        flags = version_flags >> 3
        codes = image.read(info_rva + 4, 2 * count) or b''
        yield flags, prolog, frame & 0xF, (frame >> 4) * 16, codes, begin
        if not flags & 0x4:  # UNW_FLAG_CHAININFO
            return
        entry = struct.unpack('<III', image.read(info_rva + 4 + 2 * (count + (count & 1)), 12))


def find_entry(table, rva):
    lo, hi = 0, len(table)
    while lo < hi:
        mid = (lo + hi) // 2
        begin, end, _ = table[mid]
        if rva < begin:
            hi = mid
        elif rva >= end:
            lo = mid + 1
        else:
            return table[mid]
    return None


def pop_return(dump, regs):
    """`regs` moved past the return address on top of the stack, or None when
    the stack memory ends there."""
    ret = dump.read64(regs['rsp'])
    if ret is None:
        return None
    regs['rip'] = ret
    regs['rsp'] += 8
    return regs


def unwind(dump, image, table, module, regs):
    """The caller's registers, or None when the stack memory ends."""
    regs = dict(regs)
    rva = regs['rip'] - module['base']
    entry = find_entry(table, rva)
    if entry is None:
        # A leaf function: nothing pushed, the return address on top.
        return pop_return(dump, regs)
    machine_frame = False
    first = True
    for flags, prolog, frame_reg, frame_offset, codes, begin in unwind_info_chain(image, entry):
        offset = rva - begin if first else 1 << 30  # A chained parent's prologue has run.
        first = False
        i = 0
        while i + 1 < len(codes):
            code_offset, op_info = codes[i], codes[i + 1]
            op, info = op_info & 0xF, op_info >> 4
            slots = {1: 2 if info else 1, 4: 1, 5: 2, 6: 1, 7: 2, 8: 1, 9: 2}.get(op, 0)
            executed = code_offset <= offset
            if executed:
                if op == 0:  # UWOP_PUSH_NONVOL
                    value = dump.read64(regs['rsp'])
                    if value is None:
                        return None
                    regs[REGISTERS[info]] = value
                    regs['rsp'] += 8
                elif op == 1:  # UWOP_ALLOC_LARGE
                    if info == 0:
                        regs['rsp'] += struct.unpack_from('<H', codes, i + 2)[0] * 8
                    else:
                        regs['rsp'] += struct.unpack_from('<I', codes, i + 2)[0]
                elif op == 2:  # UWOP_ALLOC_SMALL
                    regs['rsp'] += info * 8 + 8
                elif op == 3:  # UWOP_SET_FPREG
                    regs['rsp'] = regs[REGISTERS[frame_reg]] - frame_offset
                elif op in (4, 5):  # UWOP_SAVE_NONVOL(_FAR)
                    if op == 4:
                        where = regs['rsp'] + struct.unpack_from('<H', codes, i + 2)[0] * 8
                    else:
                        where = regs['rsp'] + struct.unpack_from('<I', codes, i + 2)[0]
                    value = dump.read64(where)
                    if value is None:
                        return None
                    regs[REGISTERS[info]] = value
                elif op == 10:  # UWOP_PUSH_MACHFRAME
                    base = regs['rsp'] + (8 if info else 0)
                    rip, rsp = dump.read64(base), dump.read64(base + 24)
                    if rip is None or rsp is None:
                        return None
                    regs['rip'], regs['rsp'] = rip, rsp
                    machine_frame = True
                # 6 (epilog, version 2), 8 and 9 (XMM saves) change no
                # register the walk follows.
            i += 2 * (1 + slots)
    return regs if machine_frame else pop_return(dump, regs)


def describe(debug_file, address):
    """[(function, file:line)] for a linked address, innermost first."""
    if not os.path.isfile(debug_file):
        return [('??', 'no debug file')]
    out = subprocess.run([ADDR2LINE, '-f', '-C', '-i', '-e', debug_file, '%#x' % address],
                         capture_output=True, text=True)
    lines = out.stdout.splitlines()
    pairs = [(lines[i], lines[i + 1]) for i in range(0, len(lines) - 1, 2)]
    return pairs or [('??', '??:0')]


def walk(dump, symbols):
    """The crashing thread's frames: (module, offset, [(function, where)])."""
    regs = dump.exception['registers']
    frames = []
    tables = {}
    for depth in range(MAX_FRAMES):
        rip = regs['rip']
        module = dump.module_at(rip)
        if module is None:
            frames.append((None, rip, [('??', 'outside every module')]))
            break
        image, debug_file = symbols.image_for(module)
        offset = rip - module['base']
        if image is None:
            frames.append((module, offset, [('??', debug_file)]))
            break
        # A return address points after the call: look up the call itself.
        lookup = offset if depth == 0 else offset - 1
        frames.append((module, offset, describe(debug_file, image.image_base + lookup)))
        if image.path not in tables:
            tables[image.path] = image.runtime_functions()
        caller = unwind(dump, image, tables[image.path], module, regs)
        if caller is None or caller['rip'] == 0 or caller['rsp'] <= regs['rsp']:
            break
        regs = caller
    return frames


def open_symbols(path, scratch):
    if os.path.isdir(path):
        return Symbols(path)
    try:
        with tarfile.open(path, 'r:*') as archive:
            archive.extractall(scratch, filter='data')
    except (tarfile.TarError, OSError) as e:
        raise DumpError('%s: cannot unpack: %s' % (path, e))
    for root, _, files in os.walk(scratch):
        if 'build-ids.txt' in files:
            return Symbols(root)
    raise DumpError('%s: no build-ids.txt inside; is this a kinly symbols archive?' % path)


def main(argv):
    if len(argv) != 3:
        print('usage: dump-stack DUMP.dmp SYMBOLS(.tar.xz or folder)', file=sys.stderr)
        return 2
    if shutil.which(ADDR2LINE) is None:
        print('dump-stack: %s not found (package binutils-mingw-w64-x86-64)' % ADDR2LINE, file=sys.stderr)
        return 1
    scratch = tempfile.mkdtemp(prefix='kinly-symbols-')
    try:
        dump = Minidump(argv[1])
        symbols = open_symbols(argv[2], scratch)
        e = dump.exception
        print('exception %#010x at %#x on thread %d' % (e['code'], e['address'], e['thread_id']))
        frames = walk(dump, symbols)
        for n, (module, offset, places) in enumerate(frames):
            where = '%s+%#x' % (module['name'], offset) if module else '%#x' % offset
            # addr2line names an inlined call first and the function it was
            # inlined into after it; the last one is the real frame.
            for k, (function, place) in enumerate(places):
                inlined = '  (inlined)' if k + 1 < len(places) else ''
                head = '#%-2d %s' % (n, where) if k == 0 else ' ' * (4 + len(where))
                print('%s  %s  %s%s' % (head, function, place, inlined))
        return 3 if frames[0][2][0][0] == '??' else 0
    except (DumpError, pe_file.PeError, OSError) as e:
        print('dump-stack: %s' % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
