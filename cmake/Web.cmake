# The saver in the browser, built with Emscripten (emcmake cmake -S . -B
# build-web): a static site in a folder of its own, site/ in the build folder,
# which holds the site and nothing else (a file server serves all of a
# folder): the page, its script and style, the saver's icon as its favicon,
# and the saver as WebAssembly with its resources embedded. Nothing is
# fetched from elsewhere when the page runs.
#
# The saver's frame loop runs as it is: Asyncify lets it give the browser its
# turn inside PeekMessage and the message box, and go on where it was.

include(cmake/EmbedResources.cmake)
bf_embed_resources(BF_RESOURCES_CPP)

add_library(bf_web STATIC
  platform/system/memory.cpp
  platform/system/machine_speed.cpp
  platform/system/numbers.cpp
  platform/system/quote.cpp
  platform/engine/raster.cpp
  platform/engine/shapes.cpp
  platform/engine/cursor_overlay.cpp
  platform/engine/builtin_desktop.cpp
  platform/engine/gdi.cpp
  platform/engine/stretch_reach.cpp
  platform/engine/resources.cpp
  ${BF_RESOURCES_CPP}
  platform/wrappers/guarded.cpp
  platform/wrappers/trace.cpp
  platform/core/software_display.cpp
  platform/core/user.cpp
  platform/core/real_display.cpp
  platform/keys/keysyms.cpp
  platform/keys/key_message.cpp
  platform/keys/keysyms_unicode.cpp
  platform/web/web_display.cpp
  platform/web/web_host.cpp
  platform/web/web_query.cpp)
# The raster engine is the speed of the saver, here as natively: its copy,
# stretch and fill loops in WebAssembly SIMD (the 8-pixel moves become two
# 128-bit ones), and its short copy loops kept as loops, not made calls of
# the C library's memcpy, which copies a word at a time here. The canvas's
# pixel conversion is SIMD too.
set_source_files_properties(platform/engine/raster.cpp platform/engine/shapes.cpp
                            platform/web/web_display.cpp PROPERTIES COMPILE_OPTIONS
                            "-O3;-msimd128;-mllvm;-disable-loop-idiom-memcpy")
target_include_directories(bf_web PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(bf_web PUBLIC bf_interface)

add_executable(bubblefish-web programs/bubblefish_web_main.cpp)
target_link_libraries(bubblefish-web PRIVATE bf_saver bf_web)
set(BF_ASYNC_IMPORTS "['bf_host_next_frame','bf_host_yield','bf_host_message_box','bf_host_abandon']")
# Asyncify makes every function that may be on the stack at a wait able to
# put its frame away and take it up again, and it takes any call through a
# pointer (every call of the platform's) for one that may wait. The drawing
# calls never wait: they are left as they are, and the engine's loops with
# them.
set(BF_NEVER_WAIT "'bf::Gdi::*','bf::DrawTarget::*','bf::WebDisplay::Present*','bf::WebDisplay::Damage*'")
foreach(call BitBlt StretchBlt Ellipse Rectangle)
  string(APPEND BF_NEVER_WAIT ",'*${call}*'")
endforeach()
# Win16 takes a pointer below 64 KiB for a resource number (IS_INTRESOURCE),
# and WebAssembly puts static data at 1 KiB: the saver's class name would be
# read as a number. Everything starts at 1 MiB instead.
target_link_options(bubblefish-web PRIVATE -sGLOBAL_BASE=1048576
  -sASYNCIFY=1 "-sASYNCIFY_IMPORTS=${BF_ASYNC_IMPORTS}" -sASYNCIFY_STACK_SIZE=65536
  "-sASYNCIFY_REMOVE=[${BF_NEVER_WAIT}]"
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sENVIRONMENT=web -sEXIT_RUNTIME=0
  "-sEXPORTED_FUNCTIONS=['_bf_web_run','_bf_web_read_query','_bf_web_error','_malloc','_free']"
  "-sEXPORTED_RUNTIME_METHODS=['ccall']")
set(BF_SITE_DIR ${CMAKE_CURRENT_BINARY_DIR}/site)
set_target_properties(bubblefish-web PROPERTIES OUTPUT_NAME bubblefish SUFFIX .js
                      RUNTIME_OUTPUT_DIRECTORY ${BF_SITE_DIR})

# The page, its script and style, and the favicon beside the saver.
set(BF_SITE_SOURCES
  platform/web/site/index.html
  platform/web/site/page.js
  platform/web/site/page.css)
set(BF_SITE_OUT "")
foreach(source IN LISTS BF_SITE_SOURCES)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${BF_SITE_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${BF_SITE_DIR}/${name}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND BF_SITE_OUT ${BF_SITE_DIR}/${name})
endforeach()
add_custom_command(
  OUTPUT ${BF_SITE_DIR}/favicon.ico
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/resources/bubblefish.ico
          ${BF_SITE_DIR}/favicon.ico
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/bubblefish.ico
  VERBATIM)
list(APPEND BF_SITE_OUT ${BF_SITE_DIR}/favicon.ico)
add_custom_target(bubblefish-site ALL DEPENDS ${BF_SITE_OUT})
