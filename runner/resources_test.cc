// Reads the resources of the built kinly.exe back, as the system sees them.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/child_process.h"

namespace {

using kinly::test_support::ExecutableDirectory;

// The built executable, loaded as data only (no code runs).
class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Needs the built executable beside the test program. A data-file load maps it for resource
    // lookups without running its entry point or loading its imports.
    module_ = LoadLibraryExW((ExecutableDirectory() + L"\\kinly.exe").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << "kinly.exe not found next to the test";
  }
  void TearDown() override {
    // TearDown also runs after the assertion in SetUp has failed, when there is no module to free.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // Finds, loads and locks a resource, then copies its bytes out, so the result does not depend on
  // the module staying loaded. An absent resource and an empty one both give an empty string,
  // which is why the tests check for emptiness first.
  std::string Resource(const wchar_t* name, const wchar_t* type) const {
    HRSRC info = FindResourceW(module_, name, type);
    if (info == nullptr) return std::string();
    HGLOBAL data = LoadResource(module_, info);
    const void* bytes = LockResource(data);
    if (bytes == nullptr) return std::string();
    return std::string(static_cast<const char*>(bytes), SizeofResource(module_, info));
  }

  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, HasApplicationIcon) {
  EXPECT_FALSE(Resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON).empty());
  // The group entry is only a directory of images; loading the icon also proves that a usable
  // image stands behind it. The handle is shared, so it is not destroyed here.
  HICON icon = LoadIconW(module_, MAKEINTRESOURCEW(101));
  EXPECT_NE(icon, nullptr);
}

TEST_F(ResourcesTest, ManifestDeclaresAwarenessLevelAndSystems) {
  const std::string manifest = Resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_FALSE(manifest.empty());
  // These are plain text searches, so spelling counts: single quotes around a level would fail,
  // and ">PerMonitorV2<" matches only when that word is the element's entire content.
  const char* required[] = {
      "level=\"asInvoker\"",
      "uiAccess=\"false\"",
      ">PerMonitorV2<",
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
  };
  for (const char* text : required) {
    EXPECT_NE(manifest.find(text), std::string::npos) << text;
  }
}

TEST_F(ResourcesTest, VersionBlockNamesTheProgram) {
  const std::string block = Resource(MAKEINTRESOURCEW(1), RT_VERSION);
  ASSERT_FALSE(block.empty());
  // VerQueryValueW wants a writable copy.
  std::string copy = block;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (47u << 16) | 724u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwProductVersionLS, (47u << 16) | 724u);

  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  UINT translations_size = 0;
  // The string table is filed under its language and code page, so the first pair listed here is
  // needed to build the path to the strings.
  ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translations), &translations_size));
  ASSERT_GE(translations_size, sizeof(Translation));
  wchar_t prefix[64];
  // Language 0x0409 with code page 0x04b0, for instance, gives "\StringFileInfo\040904b0\". The
  // prefix takes 25 characters and a terminator, well within the 64.
  swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language,
           translations[0].code_page);

  const struct {
    const wchar_t* name;
    const wchar_t* expected;  // null: must be present and non-empty
  } strings[] = {
      {L"FileVersion", L"1.0.47+724"},    {L"ProductVersion", L"1.0.47+724"},
      {L"FileDescription", L"kinly"},     {L"InternalName", L"kinly"},
      {L"ProductName", L"kinly"},         {L"OriginalFilename", L"kinly.exe"},
      {L"CompanyName", nullptr},          {L"LegalCopyright", nullptr},
  };
  for (const auto& entry : strings) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(prefix) + entry.name;
    // On success value points into copy, so copy must stay alive and unchanged while the strings
    // are compared.
    ASSERT_TRUE(VerQueryValueW(copy.data(), path.c_str(), reinterpret_cast<void**>(&value),
                               &length))
        << testing::Message() << entry.name;
    if (entry.expected != nullptr) {
      EXPECT_STREQ(value, entry.expected) << testing::Message() << entry.name;
    } else {
      // The length counts the terminating null, so 1 would mean an empty string.
      EXPECT_GT(length, 1u) << testing::Message() << entry.name;
    }
  }
}

TEST_F(ResourcesTest, CarriesDsaPublicKeyAsPem) {
  const std::string pem = Resource(L"DSAPUB", L"DSAPEM");
  ASSERT_FALSE(pem.empty());
  const std::string begin = "-----BEGIN PUBLIC KEY-----\r\n";
  const std::string end = "-----END PUBLIC KEY-----\r\n";
  EXPECT_EQ(pem.compare(0, begin.size(), begin), 0);
  // Guards the subtraction below, which would wrap around for a text shorter than the end marker.
  ASSERT_GE(pem.size(), end.size());
  EXPECT_EQ(pem.compare(pem.size() - end.size(), end.size(), end), 0);
  // 36 lines, every one ended by CR LF; no private key material.
  size_t lines = 0;
  for (size_t i = 0; i < pem.size(); ++i) {
    if (pem[i] == '\n') {
      ++lines;
      EXPECT_TRUE(i > 0 && pem[i - 1] == '\r') << "line " << lines;
    }
  }
  EXPECT_EQ(lines, 36u);
  // The two marker lines take 28 and 26 bytes with their line ends, which leaves 2212 bytes for
  // the 34 lines between them.
  EXPECT_EQ(pem.size(), 2266u);
  EXPECT_EQ(pem.find("PRIVATE"), std::string::npos);
}

}  // namespace
