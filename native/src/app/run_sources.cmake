# Start-up: environment files, the context thread, the failed-start report, one running copy
# per data folder.
target_sources(tarvelle_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dotenv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance.cpp
)
