# Writes the stand-in data/ folder into DATA_DIR (cmake -DDATA_DIR=... -P).
# The stand-in engine only checks that these exist; their contents are
# placeholders shaped like the real files' roles.
if(NOT DATA_DIR)
  message(FATAL_ERROR "DATA_DIR is not set")
endif()
file(MAKE_DIRECTORY "${DATA_DIR}/flutter_assets")
file(WRITE "${DATA_DIR}/flutter_assets/AssetManifest.json" "{}\n")
file(WRITE "${DATA_DIR}/flutter_assets/FontManifest.json" "[]\n")
file(WRITE "${DATA_DIR}/icudtl.dat" "kinly stand-in ICU data\n")
file(WRITE "${DATA_DIR}/app.so" "kinly stand-in AOT library\n")
