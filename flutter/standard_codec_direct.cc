#include "flutter/standard_codec_direct.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_codec_types.h"

// Values are copied as raw little-endian memory (see byte_streams.cc).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");

namespace flutter {
namespace internal {
namespace {

// Where the decoder puts a value: Make<T>(args...) constructs a T from args
// there and returns it.
//
// Appends to a list whose room has been reserved (so the references handed
// out stay valid while elements are added), constructing each element in
// place: no element is built twice.
class ListSink {
 public:
  explicit ListSink(EncodableList* list) : list_(list) {}

  template <typename T, typename... Args>
  T& Make(Args&&... args) {
    return *std::get_if<T>(&list_->emplace_back(std::in_place_type<T>, std::forward<Args>(args)...));
  }

 private:
  EncodableList* const list_;
};

// Makes a map's next key: a key that is complete once constructed (anything
// but a list or a map) goes straight into a new entry, hinted at the end of
// the map, so that no temporary key is moved in and destroyed. A list or map
// key is filled after it is made, so it goes to `*pending` for the caller to
// insert.
class MapKeySink {
 public:
  MapKeySink(EncodableMap* map, EncodableMap::iterator* entry, bool* inserted,
             EncodableValue* pending)
      : map_(map), entry_(entry), inserted_(inserted), pending_(pending) {}

  // Returns the list or map to fill; nothing for other types.
  template <typename T, typename... Args>
  decltype(auto) Make(Args&&... args) {
    if constexpr (std::is_same_v<T, EncodableList> || std::is_same_v<T, EncodableMap>) {
      return pending_->emplace<T>(std::forward<Args>(args)...);
    } else {
      const size_t before = map_->size();
      *entry_ = map_->emplace_hint(
          map_->end(), std::piecewise_construct,
          std::forward_as_tuple(std::in_place_type<T>, std::forward<Args>(args)...),
          std::forward_as_tuple());
      *inserted_ = map_->size() != before;
    }
  }

 private:
  EncodableMap* const map_;
  EncodableMap::iterator* const entry_;
  bool* const inserted_;
  EncodableValue* const pending_;
};

// Fills one existing value (a map entry, the message's value).
class SlotSink {
 public:
  explicit SlotSink(EncodableValue* slot) : slot_(slot) {}

  template <typename T, typename... Args>
  T& Make(Args&&... args) {
    return slot_->emplace<T>(std::forward<Args>(args)...);
  }

 private:
  EncodableValue* const slot_;
};

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : begin_(data), p_(data), end_(data + size) {}

  bool at_end() const { return p_ == end_; }

  // Reads one value into `*out` (null on entry): the message's value.
  bool ReadMessage(EncodableValue* out) { return ReadValue(SlotSink(out), 1); }

 private:
  // Reads one value into `sink` at nesting level `depth` (1 for the message's
  // value). Inlined into the loops over list elements and map entries, so a
  // scalar costs no call; lists and maps recurse through ReadList and ReadMap.
  template <typename Sink>
  __attribute__((always_inline)) bool ReadValue(Sink sink, int depth) {
    if (depth > StandardCodecSerializer::kMaxNestingDepth || p_ == end_) return false;
    const uint8_t type = *p_++;
    switch (type) {
      case kNull:
        sink.template Make<std::monostate>();
        return true;
      case kTrue:
        sink.template Make<bool>(true);
        return true;
      case kFalse:
        sink.template Make<bool>(false);
        return true;
      case kInt32:
        return ReadScalar<int32_t>(sink);
      case kInt64:
        return ReadScalar<int64_t>(sink);
      case kFloat64:
        return Align(8) && ReadScalar<double>(sink);
      case kLargeInt:
      case kString: {
        size_t size;
        if (!ReadSize(&size) || size > remaining()) return false;
        sink.template Make<std::string>(reinterpret_cast<const char*>(p_), size);
        p_ += size;
        return true;
      }
      case kUint8List: {
        size_t size;
        if (!ReadSize(&size) || size > remaining()) return false;
        sink.template Make<std::vector<uint8_t>>(p_, p_ + size);
        p_ += size;
        return true;
      }
      case kInt32List:
        return ReadTypedList<int32_t>(sink);
      case kInt64List:
        return ReadTypedList<int64_t>(sink);
      case kFloat64List:
        return ReadTypedList<double>(sink);
      case kFloat32List:
        return ReadTypedList<float>(sink);
      case kList: {
        size_t size;
        // Every element takes at least its type byte.
        if (!ReadSize(&size) || size > remaining()) return false;
        return ReadList(&sink.template Make<EncodableList>(), size, depth + 1);
      }
      case kMap: {
        size_t size;
        // Every entry takes at least two type bytes.
        if (!ReadSize(&size) || size > remaining() / 2) return false;
        return ReadMap(&sink.template Make<EncodableMap>(), size, depth + 1);
      }
      default:
        return false;
    }
  }

  // Reads `size` elements at nesting level `depth` into the empty `*list`.
  __attribute__((noinline)) bool ReadList(EncodableList* list, size_t size, int depth) {
    list->reserve(size);
    const ListSink sink(list);
    for (size_t i = 0; i < size; ++i) {
      if (!ReadValue(sink, depth)) return false;
    }
    return true;
  }

  // Reads `size` entries at nesting level `depth` into the empty `*map`.
  __attribute__((noinline)) bool ReadMap(EncodableMap* map, size_t size, int depth) {
    for (size_t i = 0; i < size; ++i) {
      // With the end as the hint, a key that sorts after every key so far
      // is appended after one comparison; any other key is looked up.
      EncodableMap::iterator entry;
      bool inserted = false;
      EncodableValue pending;
      const bool in_entry = PeekType() != kList && PeekType() != kMap;
      if (!ReadValue(MapKeySink(map, &entry, &inserted, &pending), depth)) return false;
      if (!in_entry) {
        const size_t before = map->size();
        entry = map->try_emplace(map->end(), std::move(pending));
        inserted = map->size() != before;
      }
      // A repeated key keeps the last value, as a map literal would.
      if (!inserted) entry->second = EncodableValue();
      if (!ReadValue(SlotSink(&entry->second), depth)) return false;
    }
    return true;
  }

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  // The next type byte, or 0 at the end (ReadValue then fails).
  uint8_t PeekType() const { return p_ == end_ ? 0 : *p_; }

  template <typename T>
  bool ReadRaw(T* value) {
    if (remaining() < sizeof(T)) return false;
    std::memcpy(value, p_, sizeof(T));
    p_ += sizeof(T);
    return true;
  }

  template <typename T, typename Sink>
  bool ReadScalar(Sink sink) {
    T value;
    if (!ReadRaw(&value)) return false;
    sink.template Make<T>(value);
    return true;
  }

  // Skips padding to a multiple of `alignment` counted from the message start.
  bool Align(size_t alignment) {
    const size_t padding =
        (alignment - static_cast<size_t>(p_ - begin_) % alignment) % alignment;
    if (padding > remaining()) return false;
    p_ += padding;
    return true;
  }

  bool ReadSize(size_t* size) {
    if (p_ == end_) return false;
    const uint8_t byte = *p_++;
    if (byte < 254) {
      *size = byte;
      return true;
    }
    if (byte == 254) {
      uint16_t value;
      if (!ReadRaw(&value)) return false;
      *size = value;
      return true;
    }
    uint32_t value;
    if (!ReadRaw(&value)) return false;
    *size = value;
    return true;
  }

  template <typename T, typename Sink>
  bool ReadTypedList(Sink sink) {
    size_t size;
    if (!ReadSize(&size) || !Align(sizeof(T)) || size > remaining() / sizeof(T)) return false;
    std::vector<T> values(size);
    if (size > 0) std::memcpy(values.data(), p_, size * sizeof(T));
    p_ += size * sizeof(T);
    sink.template Make<std::vector<T>>(std::move(values));
    return true;
  }

  const uint8_t* const begin_;
  const uint8_t* p_;
  const uint8_t* const end_;
};

size_t Padding(size_t offset, size_t alignment) {
  return (alignment - offset % alignment) % alignment;
}

// Writes one pass over the value into `*bytes`, growing it as needed (the
// padding bytes come from zero-filled growth). The write position travels as
// a local pointer (returned by every step; null after a value that cannot be
// written), which the compiler keeps in a register.
class Encoder {
 public:
  Encoder(std::vector<uint8_t>* bytes, size_t initial_size) : bytes_(bytes) {
    bytes_->assign(std::max(initial_size + kHeadroom * 8, kInitialSize), 0);
    Rebase();
  }

  uint8_t* begin() const { return begin_; }

  // Cuts the buffer after `end` (a pointer returned by WriteValue), and gives
  // back memory that the first guess overshot by much.
  void Finish(uint8_t* end) {
    bytes_->resize(static_cast<size_t>(end - begin_));
    if (bytes_->capacity() > 2 * bytes_->size() + 4096) bytes_->shrink_to_fit();
  }

  uint8_t* WriteValue(const EncodableValue& value, uint8_t* p) { return WriteOne(value, p); }

 private:
  // Writes one value. Inlined into the loops over list elements and map
  // entries, so that a scalar element costs no call; lists and maps recurse
  // through WriteList and WriteMap.
  __attribute__((always_inline)) uint8_t* WriteOne(const EncodableValue& value, uint8_t* p) {
    // Room for the type byte, a size, padding and an 8-byte scalar.
    p = Reserve(p, kHeadroom);
    switch (value.index()) {
      case 0:  // null
        *p++ = kNull;
        return p;
      case 1:
        *p++ = *std::get_if<bool>(&value) ? kTrue : kFalse;
        return p;
      case 2:
        *p++ = kInt32;
        return WriteRaw(p, std::get_if<int32_t>(&value), 4);
      case 3:
        *p++ = kInt64;
        return WriteRaw(p, std::get_if<int64_t>(&value), 8);
      case 4:
        *p++ = kFloat64;
        p = Align(p, 8);
        return WriteRaw(p, std::get_if<double>(&value), 8);
      case 5: {
        const std::string& text = *std::get_if<std::string>(&value);
        *p++ = kString;
        p = WriteSize(p, text.size());
        return p ? WriteBytes(p, text.data(), text.size()) : nullptr;
      }
      case 6: {
        const auto& bytes = *std::get_if<std::vector<uint8_t>>(&value);
        *p++ = kUint8List;
        p = WriteSize(p, bytes.size());
        return p ? WriteBytes(p, bytes.data(), bytes.size()) : nullptr;
      }
      case 7:
        return WriteTypedList(p, kInt32List, *std::get_if<std::vector<int32_t>>(&value));
      case 8:
        return WriteTypedList(p, kInt64List, *std::get_if<std::vector<int64_t>>(&value));
      case 9:
        return WriteTypedList(p, kFloat64List, *std::get_if<std::vector<double>>(&value));
      case 10:
        return WriteList(*std::get_if<EncodableList>(&value), p);
      case 11:
        return WriteMap(*std::get_if<EncodableMap>(&value), p);
      case 13:
        return WriteTypedList(p, kFloat32List, *std::get_if<std::vector<float>>(&value));
      default:  // a CustomEncodableValue
        return nullptr;
    }
  }

  // Called with room for the headroom at `p`.
  __attribute__((noinline)) uint8_t* WriteList(const EncodableList& list, uint8_t* p) {
    *p++ = kList;
    p = WriteSize(p, list.size());
    if (p == nullptr) return nullptr;
    for (const EncodableValue& element : list) {
      p = WriteOne(element, p);
      if (p == nullptr) return nullptr;
    }
    return p;
  }

  __attribute__((noinline)) uint8_t* WriteMap(const EncodableMap& map, uint8_t* p) {
    *p++ = kMap;
    p = WriteSize(p, map.size());
    if (p == nullptr) return nullptr;
    for (const auto& [key, element] : map) {
      p = WriteOne(key, p);
      if (p == nullptr) return nullptr;
      p = WriteOne(element, p);
      if (p == nullptr) return nullptr;
    }
    return p;
  }

  static constexpr size_t kInitialSize = 256;
  static constexpr size_t kHeadroom = 32;

  void Rebase() {
    begin_ = bytes_->data();
    end_ = begin_ + bytes_->size();
  }

  uint8_t* Reserve(uint8_t* p, size_t length) {
    if (static_cast<size_t>(end_ - p) >= length) return p;
    const size_t used = static_cast<size_t>(p - begin_);
    bytes_->resize(std::max(bytes_->size() * 2, used + length + kHeadroom));
    Rebase();
    return begin_ + used;
  }

  // Within the headroom.
  static uint8_t* WriteRaw(uint8_t* p, const void* bytes, size_t length) {
    std::memcpy(p, bytes, length);
    return p + length;
  }

  uint8_t* WriteBytes(uint8_t* p, const void* bytes, size_t length) {
    p = Reserve(p, length);
    const auto* from = static_cast<const uint8_t*>(bytes);
    // Short runs (most strings and small lists) with fixed-size copies that
    // overlap in the middle, which compile to plain moves; longer ones with
    // memcpy.
    if (length > 32 && length <= 64) {
      std::memcpy(p, from, 32);
      std::memcpy(p + length - 32, from + length - 32, 32);
    } else if (length >= 16 && length <= 32) {
      std::memcpy(p, from, 16);
      std::memcpy(p + length - 16, from + length - 16, 16);
    } else if (length >= 8 && length < 16) {
      std::memcpy(p, from, 8);
      std::memcpy(p + length - 8, from + length - 8, 8);
    } else if (length >= 4 && length < 8) {
      std::memcpy(p, from, 4);
      std::memcpy(p + length - 4, from + length - 4, 4);
    } else if (length > 64) {
      std::memcpy(p, from, length);
    } else {
      for (size_t i = 0; i < length; ++i) p[i] = from[i];
    }
    return p + length;
  }

  uint8_t* Align(uint8_t* p, size_t alignment) const {
    return p + Padding(static_cast<size_t>(p - begin_), alignment);
  }

  // Within the headroom; null beyond 32 bits.
  static uint8_t* WriteSize(uint8_t* p, size_t size) {
    if (size < 254) {
      *p++ = static_cast<uint8_t>(size);
    } else if (size <= 0xFFFF) {
      *p++ = 254;
      const uint16_t value = static_cast<uint16_t>(size);
      p = WriteRaw(p, &value, 2);
    } else if (size <= std::numeric_limits<uint32_t>::max()) {
      *p++ = 255;
      const uint32_t value = static_cast<uint32_t>(size);
      p = WriteRaw(p, &value, 4);
    } else {
      return nullptr;
    }
    return p;
  }

  template <typename T>
  uint8_t* WriteTypedList(uint8_t* p, uint8_t type, const std::vector<T>& values) {
    *p++ = type;
    p = WriteSize(p, values.size());
    if (p == nullptr) return nullptr;
    p = Align(p, sizeof(T));
    return WriteBytes(p, values.data(), values.size() * sizeof(T));
  }

  std::vector<uint8_t>* const bytes_;
  uint8_t* begin_;
  uint8_t* end_;
};

}  // namespace

bool DecodeStandardMessage(const uint8_t* data, size_t size, EncodableValue* value) {
  Decoder decoder(data, size);
  return decoder.ReadMessage(value) && decoder.at_end();
}

bool EncodeStandardMessage(const EncodableValue& value, std::vector<uint8_t>* bytes) {
  // Messages on a channel tend to be alike: the size of the last message
  // encoded is the first guess for the buffer, which saves growing it step by
  // step (each step fills and copies memory). Only a guess: any size works.
  static std::atomic<size_t> last_size{0};
  Encoder encoder(bytes, last_size.load(std::memory_order_relaxed));
  uint8_t* end = encoder.WriteValue(value, encoder.begin());
  if (end == nullptr) return false;
  encoder.Finish(end);
  last_size.store(bytes->size(), std::memory_order_relaxed);
  return true;
}

}  // namespace internal
}  // namespace flutter
