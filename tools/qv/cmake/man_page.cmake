# Writes qv's manual page, qv.1, from the command's own help: help2man turns
# `qv --help` and `qv --version` into the page, and each command's
# `qv COMMAND --help` becomes a subsection of COMMANDS, so the page says
# exactly what the binary it documents accepts.
#
#   cmake -DQV=path/to/qv -DHELP2MAN=path/to/help2man -DOUT=qv.1 -P man_page.cmake
execute_process(COMMAND ${QV} --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qv --help failed")
endif()
# The commands are the lines under "Subcommands:", two spaces then the name.
string(REGEX REPLACE ".*[Ss][Uu][Bb][Cc][Oo][Mm][Mm][Aa][Nn][Dd][Ss]:\n" "" listing "${top}")
string(REGEX MATCHALL "\n?  [a-z]+" names "${listing}")
set(include "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${QV} ${name} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "qv ${name} --help failed")
  endif()
  # CLI11 names the program by the path it was run as.
  string(REPLACE "${QV}" "qv" help "${help}")
  # roff: a backslash is written \e, a line starting with . or ' is guarded.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include ".SS ${name}\n.nf\n${help}.fi\n")
endforeach()
string(APPEND include "[SEE ALSO]\nThe guides under docs/ in Quorvane's source tree: docs/qv.md describes every command with an example.\n")
file(WRITE ${OUT}.include "${include}")
execute_process(COMMAND ${HELP2MAN} --no-info --no-discard-stderr
    --name "read, decode, strip and check retail DAT databases and .qva archives"
    --include ${OUT}.include --output ${OUT}.tmp ${QV}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
file(RENAME ${OUT}.tmp ${OUT})
