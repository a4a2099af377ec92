# Turns a resource script (lines of the form `NUMBER ICON|CURSOR "file"`) into
# a C++ source holding the files' bytes, so the program carries its resources
# on every platform. Used in script mode:
#   cmake -DRC=bubblefish.rc -DOUT=resources_data.cpp -P EmbedResources.cmake
# and, at configure time, through bf_resource_files() to learn the inputs.

function(bf_parse_resource_script rc out_entries)
  file(STRINGS "${rc}" lines)
  set(entries "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([0-9]+)[ \t]+(ICON|CURSOR)[ \t]+\"([^\"]+)\"")
      list(APPEND entries "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}")
    endif()
  endforeach()
  set(${out_entries} "${entries}" PARENT_SCOPE)
endfunction()

function(bf_resource_files rc out_files)
  bf_parse_resource_script("${rc}" entries)
  get_filename_component(dir "${rc}" DIRECTORY)
  set(files "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 2 name)
    list(APPEND files "${dir}/${name}")
  endforeach()
  set(${out_files} "${files}" PARENT_SCOPE)
endfunction()

# In a build: the rule that embeds the resources of resources/bubblefish.rc
# into a source file of the build folder, whose path goes into out_cpp.
function(bf_embed_resources out_cpp)
  set(rc ${PROJECT_SOURCE_DIR}/resources/bubblefish.rc)
  bf_resource_files(${rc} files)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/resources_data.cpp)
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DRC=${rc} -DOUT=${cpp}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
    DEPENDS ${rc} ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
    COMMENT "Embedding the resources of ${rc}")
  set(${out_cpp} ${cpp} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED RC AND DEFINED OUT)
  bf_parse_resource_script("${RC}" entries)
  get_filename_component(dir "${RC}" DIRECTORY)
  set(body "// Made by EmbedResources.cmake from ${RC}; do not edit.\n")
  string(APPEND body "#include \"platform/engine/resources.h\"\n\nnamespace bf {\nnamespace {\n")
  set(table "")
  set(index 0)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 id)
    list(GET parts 1 kind)
    list(GET parts 2 name)
    file(READ "${dir}/${name}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const uint8_t kData${index}[] = {${bytes}};\n")
    if(kind STREQUAL "ICON")
      set(kind_name "ResourceKind::kIcon")
    else()
      set(kind_name "ResourceKind::kCursor")
    endif()
    string(APPEND table "    {${kind_name}, ${id}, kData${index}, sizeof kData${index}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND body "}  // namespace\n\nconst EmbeddedResource kEmbeddedResourceTable[] = {\n${table}};\n")
  string(APPEND body "const ResourceTable kEmbeddedResources{kEmbeddedResourceTable, ${index}};\n\n}  // namespace bf\n")
  file(WRITE "${OUT}.tmp" "${body}")
  file(RENAME "${OUT}.tmp" "${OUT}")
endif()
