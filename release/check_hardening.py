#!/usr/bin/env python3
"""Checks the exploit mitigations of shipped Windows binaries and prints a
table, one row per binary.

    check_hardening.py --nm NM --allow a.dll,b.dll FILE...

For every FILE:
  aslr   DYNAMIC_BASE and HIGH_ENTROPY_VA set and relocations kept (an image
         without them cannot move, whatever its flags say)
  dep    NX_COMPAT set
  gs     the stack protector is linked in: __stack_chk_fail and
         __stack_chk_guard among the symbols of FILE.debug (or of FILE when it
         has no separate debug file)
  w^x    no section both writable and executable
  imports  every imported DLL is in --allow or is another FILE of the list
  dllsrch  (programs only) imports SetDefaultDllDirectories, by which it keeps
         libraries loaded by name out of the current folder and PATH
Exit code 0 when every check of every file holds, else 1.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe_file  # noqa: E402

RELOCS_STRIPPED = 0x0001
DIR_BASERELOC = 5


def symbols_of(nm, path):
    out = subprocess.run([nm, path], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return {line.split()[-1] for line in out.stdout.splitlines() if line.split()}


def check(path, nm, allowed):
    pe = pe_file.PeFile(path)
    flags = pe.dll_characteristics
    reloc_rva, reloc_size = pe.directory(DIR_BASERELOC)
    aslr = (flags & pe_file.DYNAMIC_BASE and flags & pe_file.HIGH_ENTROPY_VA and
            not pe.characteristics & RELOCS_STRIPPED and reloc_size > 0)
    dep = bool(flags & pe_file.NX_COMPAT)
    debug = path + '.debug'
    symbols = symbols_of(nm, debug if os.path.isfile(debug) else path) or set()
    gs = '__stack_chk_fail' in symbols and '__stack_chk_guard' in symbols
    wx = [s.name for s in pe.sections if s.writable and s.executable]
    imports = pe.imports()
    foreign = [dll for dll in imports if dll not in allowed]
    is_program = path.lower().endswith('.exe')
    dll_search = (not is_program or
                  'SetDefaultDllDirectories' in pe.imported_functions('kernel32.dll'))
    return {
        'dllsrch': dll_search,
        'aslr': bool(aslr), 'dep': dep, 'gs': gs, 'w^x': not wx, 'imports': not foreign,
        'detail': ('W+X sections: %s. ' % ', '.join(wx) if wx else '') +
                  ('imports outside the allow-list: %s. ' % ', '.join(foreign) if foreign else '') +
                  ('flags %#06x' % flags),
        'import_count': len(imports),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--nm', required=True)
    parser.add_argument('--allow', required=True, help='comma-separated system DLLs')
    parser.add_argument('files', nargs='+')
    args = parser.parse_args()
    allowed = {d.strip().lower() for d in args.allow.split(',') if d.strip()}
    allowed |= {os.path.basename(f).lower() for f in args.files}
    columns = ['aslr', 'dep', 'gs', 'w^x', 'imports', 'dllsrch']
    width = max(len(os.path.basename(f)) for f in args.files)
    print('%-*s  %s  %s' % (width, 'binary', '  '.join('%-7s' % c for c in columns), 'notes'))
    failed = False
    for path in args.files:
        try:
            result = check(path, args.nm, allowed)
        except (pe_file.PeError, OSError) as e:
            print('%-*s  FAIL: %s' % (width, os.path.basename(path), e))
            failed = True
            continue
        cells = ['%-7s' % ('yes' if result[c] else 'NO') for c in columns]
        failed |= not all(result[c] for c in columns)
        print('%-*s  %s  %s' % (width, os.path.basename(path), '  '.join(cells), result['detail']))
    print('FAIL: a binary lacks a mitigation' if failed else 'ok: every binary has every mitigation')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
