// Rewriting the version of a Windows version block (the RT_VERSION resource,
// VS_VERSIONINFO): the numbers in its fixed part and the "FileVersion" and
// "ProductVersion" texts, everything else kept. Portable: the block is bytes
// as the resource holds them (little-endian, UTF-16 texts).

#ifndef RELEASE_VERSION_RESOURCE_H_
#define RELEASE_VERSION_RESOURCE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kinly {

// A product version MAJOR.MINOR.PATCH+BUILD: the four numbers and the text.
struct ProductVersion {
  std::array<uint16_t, 4> numbers{};
  std::string text;
};

// Reads "MAJOR.MINOR.PATCH+BUILD" (each part 0..65535, digits only). Returns
// false, leaving `version` unchanged, for any other text.
bool ParseProductVersion(const std::string& text, ProductVersion* version);

// One node of a version block: a key, a value (binary, or a UTF-16 text with
// its terminating zero) and children.
struct VersionNode {
  std::u16string key;
  bool text = false;
  std::string value;  // The value's bytes as stored.
  std::vector<VersionNode> children;
};

// Parses a whole version block. Returns false (`root` unspecified) when the
// bytes are not a well-formed block: lengths beyond the data, a key without
// its end, a root that is not VS_VERSION_INFO with a fixed part.
bool ParseVersionBlock(const std::string& block, VersionNode* root);

// The bytes of a block, laid out as the resource format requires (every node
// and value starting on a 4-byte boundary, lengths filled in).
std::string SerializeVersionBlock(const VersionNode& root);

// Sets the file and product version of `block` to `version`: both numbers of
// the fixed part, and every "FileVersion" and "ProductVersion" text of its
// string tables. Returns false (`out` unchanged) when `block` does not parse.
bool SetBlockVersion(const std::string& block, const ProductVersion& version, std::string* out);

}  // namespace kinly

#endif  // RELEASE_VERSION_RESOURCE_H_
