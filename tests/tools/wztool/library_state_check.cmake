# Checks that a program linking libwzdecode.so holds no copy of the library's own state: none
# of the functions or data defined by the given static libraries (the run log, the monitor
# binding, the platform services and their registries) is linked into it, so that the one
# process has one of each, inside the shared library.
# cmake -DNM=... -DPROGRAM=... -P library_state_check.cmake ARCHIVE...
cmake_minimum_required(VERSION 3.25)

# The global symbols an nm listing defines, by their mangled names. Weak definitions (the
# inline functions of a header both sides include) are not state and are left out, and so
# are the compiler's own helpers (reserved names, __x86.get_pc_thunk.* on i686).
function(defined_symbols file out)
    execute_process(COMMAND ${NM} --defined-only ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${file}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    set(symbols)
    foreach(line ${lines})
        if(line MATCHES "^[0-9a-fA-F]+ [TDBR] (.+)$")
            set(symbol ${CMAKE_MATCH_1})
            if(NOT symbol MATCHES "^__")
                list(APPEND symbols ${symbol})
            endif()
        endif()
    endforeach()
    set(${out} ${symbols} PARENT_SCOPE)
endfunction()

defined_symbols(${PROGRAM} in_program)
# The archives are the arguments after the script's name.
set(archives)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
    if(CMAKE_ARGV${i} STREQUAL "-P")
        math(EXPR first "${i} + 2")
    endif()
endforeach()
foreach(i RANGE ${first} ${last})
    list(APPEND archives ${CMAKE_ARGV${i}})
endforeach()
if(NOT archives)
    message(FATAL_ERROR "no archives given")
endif()
set(copied)
foreach(archive ${archives})
    defined_symbols(${archive} in_archive)
    foreach(symbol ${in_archive})
        if(symbol IN_LIST in_program)
            list(APPEND copied ${symbol})
        endif()
    endforeach()
endforeach()
if(copied)
    message(FATAL_ERROR "${PROGRAM} holds its own copy of library code:\n  ${copied}")
endif()
