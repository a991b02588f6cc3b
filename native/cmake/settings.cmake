# Writes config/settings.h under GEN_DIR from the built-in settings' cache values; the client's
# build and the fuzz targets' build both take it from here, so neither misses a setting.
function(tarvelle_write_settings gen_dir)
  list(LENGTH TARVELLE_SERVICE_HOSTS _host_count)
  if(NOT _host_count EQUAL 5)
    message(FATAL_ERROR "TARVELLE_SERVICE_HOSTS must name exactly five hosts")
  endif()
  set(TARVELLE_SERVICE_HOSTS_CPP "")
  foreach(h IN LISTS TARVELLE_SERVICE_HOSTS)
    string(APPEND TARVELLE_SERVICE_HOSTS_CPP "    \"${h}\",\n")
  endforeach()
  if(TARVELLE_DEV_SERVER)
    set(TARVELLE_DEV_SERVER_CPP true)
  else()
    set(TARVELLE_DEV_SERVER_CPP false)
  endif()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/config/settings.h.in
                 ${gen_dir}/config/settings.h @ONLY)
endfunction()
