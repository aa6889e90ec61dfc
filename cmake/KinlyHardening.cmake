# Hardening of everything the Windows build links.
#
# Every object gets the stack protector (canaries in functions with arrays or
# address-taken locals; the check and its guard come from libssp, linked in
# statically like the rest of the runtime) and _FORTIFY_SOURCE (the C
# library's copy and format functions check the sizes the compiler knows).
# Every image links with ASLR (high entropy) and DEP stated rather than left
# to the linker's defaults. No CodeView build id (-Wl,--build-id): its record
# names no PDB, and Wine's MiniDumpWriteDump faults reading it, which ends a
# crashing kinly.exe before its dump is written; a release names its images
# by time stamp and size instead (release/pe_file.py). cmake/check_pe_files.cmake checks
# the result for every shipped binary (kinly_pe_hardening_test).
if(WIN32)
  add_compile_options(-fstack-protector-strong)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase
                   -Wl,--high-entropy-va -Wl,--nxcompat)
endif()
