# The start-up repair passes against one bare scan of the same rows.
tarvelle_bench(repair_bench ${CMAKE_CURRENT_LIST_DIR}/repair.cpp)
