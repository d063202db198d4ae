# quillon_windows_resources(TARGET VERSION): gives TARGET the program's manifest and a version resource
# carrying VERSION (a.b.c.d; missing parts are 0).
function(quillon_windows_resources target version)
  string(REPLACE "." ";" parts "${version}.0.0.0")
  list(GET parts 0 QUILLON_VERSION_MAJOR)
  list(GET parts 1 QUILLON_VERSION_MINOR)
  list(GET parts 2 QUILLON_VERSION_PATCH)
  list(GET parts 3 QUILLON_VERSION_TWEAK)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
  set(src "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/shell/windows")
  configure_file("${src}/QuillonVersion.h.in" "${dir}/QuillonVersion.h" @ONLY)
  target_sources(${target} PRIVATE "${src}/quillon.rc")
  # windres finds the manifest beside the .rc and the generated header in the build tree.
  set_property(SOURCE "${src}/quillon.rc" TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES
    "${dir}" "${src}")
  set_property(SOURCE "${src}/quillon.rc" TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
    "${src}/quillon.manifest" "${dir}/QuillonVersion.h")
endfunction()
