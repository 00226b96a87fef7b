# Stamps an executable with the project's four version numbers: an ELF note section
# ".note.pellmar.version" (owner "Pellmar", type 1, four 16-bit numbers: major, minor,
# release, build) that FileVersion reads back from the file.
set(PELLMAR_VERSION_NOTE_SOURCE ${CMAKE_BINARY_DIR}/generated/VersionNote.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionNote.cpp.in ${PELLMAR_VERSION_NOTE_SOURCE} @ONLY)

function(pellmar_stamp target)
    target_sources(${target} PRIVATE ${PELLMAR_VERSION_NOTE_SOURCE})
endfunction()
