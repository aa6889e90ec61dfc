/*
 * Converts between an EncodableValue and its tagged bytes by recursion. ReadValue takes the type
 * byte and passes it to the virtual ReadValueOfType, which calls ReadValue again for the children
 * of lists and maps, so a subclass override also sees nested values. WriteValue is virtual itself
 * and recurses directly. Errors are recorded in the stream rather than returned, so a caller has
 * to check failed() once the whole value is done.
 */
#include "flutter/standard_codec_serializer.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/no_destructor.h"
#include "flutter/standard_codec_types.h"

namespace flutter {

namespace {

using namespace internal;  // the type tags kNull ... kFloat32List

// Reads `size` elements of T after padding to sizeof(T). The size is checked
// against the bytes left before anything is allocated.
template <typename T>
EncodableValue ReadTypedList(size_t size, ByteStreamReader* stream) {
  // Padding follows the size prefix and is skipped even for an empty list, because the writer
  // emits it there too. An int32 list at the start of a message has its tag at offset 0, a
  // one-byte size at 1 and its elements from offset 4.
  stream->ReadAlignment(sizeof(T));
  // Checked after the padding, which uses up input itself. Dividing the bytes left avoids the
  // overflow that size * sizeof(T) could have: with 20 bytes left and 8-byte elements, 20 / 8 = 2,
  // so a size of 3 is refused.
  if (stream->failed() || size > stream->remaining() / sizeof(T)) {
    stream->Fail();
    return EncodableValue();
  }
  std::vector<T> values(size);
  if (size > 0) {
    stream->ReadBytes(reinterpret_cast<uint8_t*>(values.data()), size * sizeof(T));
  }
  return EncodableValue(std::move(values));
}

}  // namespace

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  // A function-local static is initialised once even when several threads arrive together.
  static const kinly::NoDestructor<StandardCodecSerializer> instance;
  return *instance;
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  // A refused EnterNested returns here without LeaveNested; past this line each path reaches
  // LeaveNested, which keeps the depth balanced for sibling values.
  if (stream->failed() || !stream->EnterNested(kMaxNestingDepth)) return EncodableValue();
  const uint8_t type = stream->ReadByte();
  EncodableValue value;
  if (!stream->failed()) value = ReadValueOfType(type, stream);
  stream->LeaveNested();
  // Discards a partial result, such as a list whose later elements could not be read.
  if (stream->failed()) return EncodableValue();
  return value;
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type,
                                                        ByteStreamReader* stream) const {
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32:
      return EncodableValue(stream->ReadInt32());
    case kInt64:
      return EncodableValue(stream->ReadInt64());
    case kFloat64:
      stream->ReadAlignment(8);
      return EncodableValue(stream->ReadDouble());
    // Shares the string path, so a large integer becomes a std::string and is written back with
    // the kString tag.
    case kLargeInt:
    case kString: {
      const size_t size = ReadSize(stream);
      if (stream->failed() || size > stream->remaining()) {
        stream->Fail();
        return EncodableValue();
      }
      std::string text(size, '\0');
      if (size > 0) stream->ReadBytes(reinterpret_cast<uint8_t*>(&text[0]), size);
      return EncodableValue(std::move(text));
    }
    case kUint8List: {
      const size_t size = ReadSize(stream);
      if (stream->failed() || size > stream->remaining()) {
        stream->Fail();
        return EncodableValue();
      }
      std::vector<uint8_t> bytes(size);
      if (size > 0) stream->ReadBytes(bytes.data(), size);
      return EncodableValue(std::move(bytes));
    }
    case kInt32List:
      return ReadTypedList<int32_t>(ReadSize(stream), stream);
    case kInt64List:
      return ReadTypedList<int64_t>(ReadSize(stream), stream);
    case kFloat64List:
      return ReadTypedList<double>(ReadSize(stream), stream);
    case kFloat32List:
      return ReadTypedList<float>(ReadSize(stream), stream);
    case kList: {
      const size_t size = ReadSize(stream);
      // Every element takes at least its type byte.
      if (stream->failed() || size > stream->remaining()) {
        stream->Fail();
        return EncodableValue();
      }
      EncodableList list;
      list.reserve(size);
      // Stops at the first failed element; ReadValue then drops the shortened list.
      for (size_t i = 0; i < size && !stream->failed(); ++i) {
        list.push_back(ReadValue(stream));
      }
      return EncodableValue(std::move(list));
    }
    case kMap: {
      // With 5 bytes left, 5 / 2 allows at most 2 entries.
      const size_t size = ReadSize(stream);
      // Every entry takes at least two type bytes.
      if (stream->failed() || size > stream->remaining() / 2) {
        stream->Fail();
        return EncodableValue();
      }
      EncodableMap map;
      for (size_t i = 0; i < size && !stream->failed(); ++i) {
        // Separate statements fix the order, key first; as arguments of one call the two reads
        // could run in either order.
        EncodableValue key = ReadValue(stream);
        EncodableValue value = ReadValue(stream);
        if (stream->failed()) break;
        // A repeated key keeps the last value, as a map literal would.
        map.insert_or_assign(std::move(key), std::move(value));
      }
      return EncodableValue(std::move(map));
    }
    default:
      // The payload length of an unknown tag is not known, so reading cannot skip it and go on.
      stream->Fail();
      return EncodableValue();
  }
}

size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  // A first byte of 0 to 253 is the size itself. For 300 the bytes are 254, 0x2C, 0x01. Callers
  // test failed() before using the result.
  const uint8_t byte = stream->ReadByte();
  if (byte < 254) return byte;
  if (byte == 254) return stream->ReadUint16();
  return stream->ReadUint32();
}

// The limits must mirror ReadSize, since 254 and 255 are markers: 253 takes one byte, 254 takes
// three (254, 0xFE, 0x00) and 65536 takes five.
void StandardCodecSerializer::WriteSize(size_t size, ByteStreamWriter* stream) const {
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xFFFF) {
    stream->WriteByte(254);
    stream->WriteUint16(static_cast<uint16_t>(size));
  } else if (size <= std::numeric_limits<uint32_t>::max()) {
    stream->WriteByte(255);
    stream->WriteUint32(static_cast<uint32_t>(size));
  } else {
    stream->Fail();
  }
}

namespace {

// Writes the elements of a typed list after padding to sizeof(T).
template <typename T>
void WriteTypedList(const std::vector<T>& values, ByteStreamWriter* stream) {
  // Written for an empty list as well, since ReadTypedList skips the padding whatever the count.
  stream->WriteAlignment(sizeof(T));
  if (!values.empty()) {
    stream->WriteBytes(reinterpret_cast<const uint8_t*>(values.data()),
                       values.size() * sizeof(T));
  }
}

}  // namespace

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  // Makes calls after a failure do nothing, so the list and map loops below need no check of their
  // own.
  if (stream->failed()) return;
  if (std::holds_alternative<std::monostate>(value)) {
    stream->WriteByte(kNull);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    // The held type picks the tag, not the magnitude: an int64_t of 5 is written as kInt64 and
    // reads back as an int64_t.
    stream->WriteByte(*b ? kTrue : kFalse);
  } else if (const auto* i32 = std::get_if<int32_t>(&value)) {
    stream->WriteByte(kInt32);
    stream->WriteInt32(*i32);
  } else if (const auto* i64 = std::get_if<int64_t>(&value)) {
    stream->WriteByte(kInt64);
    stream->WriteInt64(*i64);
  } else if (const auto* d = std::get_if<double>(&value)) {
    stream->WriteByte(kFloat64);
    stream->WriteAlignment(8);
    stream->WriteDouble(*d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    stream->WriteByte(kString);
    WriteSize(s->size(), stream);
    stream->WriteBytes(reinterpret_cast<const uint8_t*>(s->data()), s->size());
  } else if (const auto* u8 = std::get_if<std::vector<uint8_t>>(&value)) {
    stream->WriteByte(kUint8List);
    WriteSize(u8->size(), stream);
    stream->WriteBytes(u8->data(), u8->size());
  } else if (const auto* l32 = std::get_if<std::vector<int32_t>>(&value)) {
    stream->WriteByte(kInt32List);
    WriteSize(l32->size(), stream);
    WriteTypedList(*l32, stream);
  } else if (const auto* l64 = std::get_if<std::vector<int64_t>>(&value)) {
    stream->WriteByte(kInt64List);
    WriteSize(l64->size(), stream);
    WriteTypedList(*l64, stream);
  } else if (const auto* lf64 = std::get_if<std::vector<double>>(&value)) {
    stream->WriteByte(kFloat64List);
    WriteSize(lf64->size(), stream);
    WriteTypedList(*lf64, stream);
  } else if (const auto* lf32 = std::get_if<std::vector<float>>(&value)) {
    stream->WriteByte(kFloat32List);
    WriteSize(lf32->size(), stream);
    WriteTypedList(*lf32, stream);
  } else if (const auto* list = std::get_if<EncodableList>(&value)) {
    stream->WriteByte(kList);
    WriteSize(list->size(), stream);
    // A virtual call, so a subclass can handle its own types inside a list.
    for (const EncodableValue& element : *list) WriteValue(element, stream);
  } else if (const auto* map = std::get_if<EncodableMap>(&value)) {
    stream->WriteByte(kMap);
    WriteSize(map->size(), stream);
    // Key before element, the order in which ReadValueOfType takes them.
    for (const auto& [key, element] : *map) {
      WriteValue(key, stream);
      WriteValue(element, stream);
    }
  } else {
    // A CustomEncodableValue that no subclass handled.
    stream->Fail();
  }
}

}  // namespace flutter
