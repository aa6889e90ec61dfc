# Base64 and the ZLib codec.
kinly_library(NAME nimbus_encoding
  SRCS base64.cc
  DEPS ZLIB::ZLIB)

kinly_test(NAME base64_test SRCS base64_test.cc DEPS nimbus_encoding)
