# Writes wztool.1 with help2man: the tool's list of commands (wztool --help) and its version
# (wztool --version) as help2man reads them, and a COMMANDS section with every command's own
# help, in the order of the list. Run as cmake -DHELP2MAN=... -DTOOL=... -DOUT=... -P.
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE tool_help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} --help failed: ${status}")
endif()

# The command names: the first word of each line of the list (two spaces in).
string(REGEX MATCHALL "\n  [a-z]+ " lines "${tool_help}")
set(names "")
foreach(line ${lines})
    string(STRIP "${line}" name)
    list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)

set(include_text "[COMMANDS]\n")
foreach(name ${names})
    execute_process(COMMAND ${TOOL} help ${name} OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${TOOL} help ${name} failed: ${status}")
    endif()
    # Verbatim in roff: backslashes doubled, a leading dot or quote made harmless.
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    string(APPEND include_text ".SS ${name}\n.nf\n${text}.fi\n")
endforeach()
file(WRITE ${OUT}.include "${include_text}")

execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
        "--name=lists, wraps, converts, snapshots and plays time-stamped audio/video streams"
        --include=${OUT}.include --output=${OUT} ${TOOL}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed: ${status}")
endif()
