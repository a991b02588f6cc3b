# Embeds the front-end build in DIST with the embedding tool, once DIST holds the front end built
# for this tree: the stamp beside it (DIST_STAMP, left by frontend_build.cmake) must equal this
# tree's SETTINGS (service origin, front-end folder, input list). Another tree may have built
# into the same folder since, with other settings (or an older build left no stamp); the front
# end is then built again here first, so that no tree embeds a front end built for another.
#   cmake <the values of frontend_build.cmake> -DEMBED=<tool> -DOUT=<file.cpp> -DDEPFILE=<file.d>
#         -P frontend_embed.cmake
file(READ ${SETTINGS} wanted)
set(held "")
if(EXISTS ${DIST_STAMP})
  file(READ ${DIST_STAMP} held)
endif()
if(NOT held STREQUAL wanted)
  if(held STREQUAL "")
    message(STATUS "frontend: ${DIST} holds no stamp of its settings; building it again")
  else()
    string(REGEX MATCH "web origin: [^\n]*" origin "${held}")
    message(STATUS "frontend: ${DIST} holds a front end built for other settings or inputs "
                   "(${origin}); building it again")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/frontend_build.cmake)
endif()

execute_process(COMMAND ${EMBED} ${DIST} ${OUT} ${DEPFILE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "frontend: embedding ${DIST} failed (${rc})")
endif()
