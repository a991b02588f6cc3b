target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/curl_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/percent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc3339.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
)
