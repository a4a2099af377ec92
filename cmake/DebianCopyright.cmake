# Writes the machine-readable Debian copyright file from LICENSE:
#   cmake -DLICENSE=LICENSE -DNAME=bubblefish -DCONTACT="..." -DOUT=copyright -P DebianCopyright.cmake
# The holders come from the licence's Copyright line, the text after it
# becomes the licence's paragraph. The file appears whole or not at all.
file(READ "${LICENSE}" text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n" line "${text}")
if(NOT line)
  message(FATAL_ERROR "${LICENSE} has no 'Copyright (c)' line")
endif()
set(holders "${CMAKE_MATCH_1}")
string(FIND "${text}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "${LICENSE} is not the MIT licence this file describes")
endif()
string(SUBSTRING "${text}" ${start} -1 terms)
string(STRIP "${terms}" terms)
# Continuation lines start with a blank; an empty line is a lone '.'.
string(REPLACE "\n" "\n " terms "${terms}")
string(REPLACE "\n \n" "\n .\n" terms "${terms}")
file(WRITE "${OUT}.tmp"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${NAME}\n"
  "Upstream-Contact: ${CONTACT}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holders}\n"
  "License: Expat\n"
  " ${terms}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
