# The stand-in Dart project folder data/ that the engine needs beside a host
# executable: flutter_assets/ (a directory), icudtl.dat and app.so. It is made
# once per build tree by the target `flutter_data` and copied next to each
# executable that asks for it (Windows configuration only).
#
#   kinly_add_flutter_data(<target>)
#     After every build of <target>, copies the data/ folder into the directory
#     of <target>'s executable (so the program runs from the build tree).
#     The engine DLL itself is copied separately:
#     SHIP_NEXT_TO flutter_windows (KinlyHelpers.cmake).

function(kinly_flutter_data_target)
  _kinly_return_if_other_platform(flutter_data TRUE FALSE)
  set(dir "${CMAKE_BINARY_DIR}/flutter_data/data")
  set(outputs
    "${dir}/flutter_assets/AssetManifest.json"
    "${dir}/flutter_assets/FontManifest.json"
    "${dir}/icudtl.dat"
    "${dir}/app.so")
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DDATA_DIR=${dir} -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_flutter_data.cmake"
    DEPENDS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_flutter_data.cmake"
    COMMENT "Generating the stand-in data/ folder"
    VERBATIM)
  add_custom_target(flutter_data ALL DEPENDS ${outputs})
endfunction()

function(kinly_add_flutter_data target)
  set(dir "${CMAKE_BINARY_DIR}/flutter_data/data")
  add_dependencies(${target} flutter_data)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${dir}" "$<TARGET_FILE_DIR:${target}>/data"
    VERBATIM)
endfunction()
