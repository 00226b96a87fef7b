# Source collection by folder, so that a new unit needs no edit of the build files.
# Window classes are recognised by name and go to pellmar_forms, everything else of the
# gateway to pellmar_core.
set(PELLMAR_FORM_REGEX "/PellmarMain[^/]*\\.cpp$|/ProtoFormFile[^/]*\\.cpp$|Form\\.cpp$")

function(pellmar_sources out)
    set(all "")
    foreach(dir ${ARGN})
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND all ${found})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()
