// A DLL that does nothing: built once per plugin DLL (startup_empty_1.dll
// ...), so that startup_bare --load-empty-dlls shows what the Windows loader
// (or Wine's) costs for as many DLLs as kinly.exe's plugins, whatever the
// DLLs hold.

extern "C" __declspec(dllexport) int StartupEmptyDll() { return 0; }
