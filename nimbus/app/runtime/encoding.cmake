# Base64 and the ZLib codec.
kinly_library(NAME nimbus_encoding
  SRCS
    base64.cc
    gzip_header_parser.cc
    zlib_codec.cc
  DEPS ZLIB::ZLIB nimbus_runtime_core)

kinly_test(NAME nimbus_runtime_base64_test SRCS base64_test.cc DEPS nimbus_encoding)
kinly_test(NAME nimbus_runtime_zlib_codec_test SRCS zlib_codec_test.cc
  DEPS nimbus_encoding nimbus_runtime_test_support)
