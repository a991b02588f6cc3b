# Start-up: environment files, the context thread, the failed-start report.
target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dotenv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_entry.cpp
)
