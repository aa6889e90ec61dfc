// kinly_set_resources: sets the product version and, for the host, the
// update key of built binaries in place, for the release step
// (scripts/package) before they are signed.
//
//   kinly_set_resources [--version MAJOR.MINOR.PATCH+BUILD] [--dsa-public-key PEM] FILE...
//
// --version rewrites each file's version block (numbers and version texts);
// --dsa-public-key replaces the "DSAPUB" resource of type "DSAPEM" (only
// files that have one: kinly.exe). A file without a version block is an
// error. Exit code 0 when every file was updated, else 1 with a message.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf.h"
#include "release/version_resource.h"

namespace {

std::string Utf8(const std::wstring& text) {
  std::string out;
  kinly::ToUtf8(text, &out);
  return out;
}

// The bytes of one resource and the language it is stored under. Windows identifies a resource by
// type, name and language, so writing under another language would add a second resource beside
// the old one. `found` tells a missing resource from an empty one.
struct Resource {
  std::string bytes;
  WORD language = 0;
  bool found = false;
};

BOOL CALLBACK TakeLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR context) {
  *reinterpret_cast<WORD*>(context) = language;
  return FALSE;  // The first language is the one to replace.
}

Resource ReadResource(const std::wstring& file, const wchar_t* type, const wchar_t* name) {
  Resource resource;
  // Mapped as data only, so none of the file's code runs and binaries for another processor type
  // can be read too.
  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return resource;
  HRSRC info = ::FindResourceW(module, name, type);
  if (info != nullptr) {
    HGLOBAL loaded = ::LoadResource(module, info);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data != nullptr) {
      // The bytes are copied because the pointer is valid only while the module is loaded. It is
      // unloaded before returning, since a file that is still mapped could not be rewritten by the
      // update that follows.
      resource.bytes.assign(static_cast<const char*>(data), ::SizeofResource(module, info));
      ::EnumResourceLanguagesW(module, type, name, TakeLanguage,
                               reinterpret_cast<LONG_PTR>(&resource.language));
      resource.found = true;
    }
  }
  ::FreeLibrary(module);
  return resource;
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int Fail(const std::wstring& file, const char* what) {
  std::fprintf(stderr, "kinly_set_resources: %s: %s (error %lu)\n", Utf8(file).c_str(),
               what, ::GetLastError());
  return 1;
}

// Replaces the resources of one file; 0 on success.
int Update(const std::wstring& file, const kinly::ProductVersion* version, const std::string* key) {
  const Resource block = ReadResource(file, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO));
  std::string new_block;
  if (version != nullptr) {
    // Both checks come before the update is opened, so a file without a usable version block is
    // left unchanged.
    if (!block.found) return Fail(file, "no version block");
    if (!kinly::SetBlockVersion(block.bytes, *version, &new_block)) return Fail(file, "unreadable version block");
  }
  Resource old_key;
  if (key != nullptr) old_key = ReadResource(file, L"DSAPEM", L"DSAPUB");
  // With only a key given, a file without a key resource is left alone and counts as success. With
  // a version as well, the work goes on and just the version block is replaced.
  if (version == nullptr && !old_key.found) return 0;

  // FALSE keeps the file's other resources; TRUE would drop them all.
  HANDLE update = ::BeginUpdateResourceW(file.c_str(), FALSE);
  if (update == nullptr) return Fail(file, "cannot open for resource update");
  bool ok = true;
  if (version != nullptr) {
    ok = ::UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), block.language,
                           new_block.data(), static_cast<DWORD>(new_block.size()));
  }
  if (ok && old_key.found) {
    ok = ::UpdateResourceW(update, L"DSAPEM", L"DSAPUB", old_key.language, const_cast<char*>(key->data()),
                           static_cast<DWORD>(key->size()));
  }
  // Replacements are only collected until the update is ended. Ending it with TRUE discards them,
  // so a file never gets the new version without the new key.
  if (!ok) {
    ::EndUpdateResourceW(update, TRUE);
    return Fail(file, "cannot replace a resource");
  }
  if (!::EndUpdateResourceW(update, FALSE)) return Fail(file, "cannot write the file");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  kinly::ProductVersion version;
  bool set_version = false;
  std::string key;
  bool set_key = false;
  std::vector<std::wstring> files;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    // An option that is the last argument has no value and falls through to the "--" branch, which
    // prints the usage.
    if (arg == L"--version" && i + 1 < argc) {
      if (!kinly::ParseProductVersion(Utf8(argv[++i]), &version)) {
        std::fprintf(stderr, "kinly_set_resources: the version must be MAJOR.MINOR.PATCH+BUILD\n");
        return 2;
      }
      set_version = true;
    } else if (arg == L"--dsa-public-key" && i + 1 < argc) {
      const std::wstring pem = argv[++i];
      // The header must start at the first byte, so a byte order mark or a blank line before it is
      // refused. The file's bytes become the resource unchanged.
      if (!ReadFileBytes(pem, &key) || key.find("-----BEGIN PUBLIC KEY-----") != 0) {
        return Fail(pem, "not a readable PEM public key");
      }
      set_key = true;
    } else if (arg.rfind(L"--", 0) == 0) {
      std::fprintf(stderr,
                   "usage: kinly_set_resources [--version MAJOR.MINOR.PATCH+BUILD] "
                   "[--dsa-public-key PEM] FILE...\n");
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  // Reached before any file is touched. Exit code 2 marks a wrong command line, 1 a key or binary
  // that could not be processed.
  if (files.empty() || (!set_version && !set_key)) {
    std::fprintf(stderr, "kinly_set_resources: nothing to do\n");
    return 2;
  }
  int status = 0;
  for (const std::wstring& file : files) {
    // A failing file does not stop the loop: the remaining files are still updated and the exit
    // code stays 1.
    if (Update(file, set_version ? &version : nullptr, set_key ? &key : nullptr) != 0) status = 1;
  }
  return status;
}
