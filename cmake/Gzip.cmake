# Compresses one file as Debian wants its manual pages, changelogs and
# documents: gzip at its best, with no name or time stamp, so that every
# build gives the same bytes. The file appears whole or not at all.
#   cmake -DIN=file -DOUT=file.gz -P Gzip.cmake
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND "${GZIP}" -9 -n -c "${IN}" OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}.tmp")
  message(FATAL_ERROR "gzip ${IN}: ${status}")
endif()
file(RENAME "${OUT}.tmp" "${OUT}")
