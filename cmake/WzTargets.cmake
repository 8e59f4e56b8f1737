# Per-target build settings of the project's own code. Nothing here edits global flags:
# every target of ours calls wz_target() and gets the same options.

add_library(wz_flags INTERFACE)
target_compile_options(wz_flags INTERFACE
    $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror>)
target_include_directories(wz_flags INTERFACE
    ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
if(WZ_SANITIZE)
    target_compile_options(wz_flags INTERFACE -fsanitize=${WZ_SANITIZE} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(wz_flags INTERFACE -fsanitize=${WZ_SANITIZE})
endif()

# wz_target(<target>): warnings, hidden visibility, position-independent code, sanitizers.
function(wz_target target)
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${target} PRIVATE wz_flags)
    # A Windows DLL is a runtime output and its import library an archive output: both go
    # where the library would go elsewhere, so that a library and a test double of the same
    # name each stay in their own folder. DLLs carry no lib prefix.
    get_target_property(type ${target} TYPE)
    if(WIN32 AND type STREQUAL "SHARED_LIBRARY")
        set_target_properties(${target} PROPERTIES PREFIX ""
            RUNTIME_OUTPUT_DIRECTORY $<TARGET_PROPERTY:LIBRARY_OUTPUT_DIRECTORY>
            ARCHIVE_OUTPUT_DIRECTORY $<TARGET_PROPERTY:LIBRARY_OUTPUT_DIRECTORY>)
    endif()
endfunction()

# wz_library(<name> SOURCES... [PUBLIC libs...] [PRIVATE libs...]): one layer's code, a
# static library of position-independent, hidden-visibility objects that names the libraries
# its code calls (PUBLIC where its headers include theirs), so that linking a layer brings
# every layer below it. libwzdecode.so links the top ones and exports what WZ_API marks;
# a test, benchmark or fuzz target links the one layer it exercises.
function(wz_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    wz_target(${name})
    target_compile_definitions(${name} PRIVATE WZ_BUILDING_LIBRARY)
    target_link_libraries(${name} PUBLIC wz_flags ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# wz_no_undefined(<shared library>): an unresolved symbol is a link error, not a load-time
# surprise. Not with clang's sanitizers, whose runtimes only the executable links: the
# shared libraries then leave the sanitizer entry points to be resolved at load time.
function(wz_no_undefined target)
    if(WZ_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        return()
    endif()
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
