# Runs the front-end build into DIST: `npm ci` first when node_modules is missing or older than
# the lock file, then the Vite build with the service origin of this build tree. Once the build
# is whole, DIST_STAMP (beside DIST) gets a copy of SETTINGS, what this tree builds its front end
# from; frontend_embed.cmake compares the two before it embeds the folder.
#   cmake -DFRONTEND=<dir> -DDIST=<dir> -DWEB_ORIGIN=<url> -DNPM=<npm> -DNPX=<npx> -DNODE=<node>
#         -DSTAMP=<file> -DSETTINGS=<file> -DDIST_STAMP=<file> -P frontend_build.cmake

# npm and the tools' scripts start `node` through PATH: the configured one comes first.
if(NODE)
  get_filename_component(node_dir "${NODE}" DIRECTORY)
  set(ENV{PATH} "${node_dir}:$ENV{PATH}")
endif()

function(node_modules_stale out)
  set(marker ${FRONTEND}/node_modules/.package-lock.json)
  if(NOT EXISTS ${marker} OR ${FRONTEND}/package-lock.json IS_NEWER_THAN ${marker})
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

node_modules_stale(stale)
if(stale)
  # Several build trees share one frontend/ folder: install under a lock, and look again once
  # we hold it (another tree may have installed meanwhile).
  string(MD5 key "${FRONTEND}")
  set(lock_file "$ENV{TMPDIR}")
  if(NOT lock_file)
    set(lock_file /tmp)
  endif()
  file(LOCK "${lock_file}/tarvelle-npm-ci-${key}.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
  if(NOT lock_result EQUAL 0)
    message(FATAL_ERROR "frontend: could not take the npm ci lock: ${lock_result}")
  endif()
  node_modules_stale(stale)
  if(stale)
    message(STATUS "frontend: npm ci")
    execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "frontend: npm ci failed (${rc})")
    endif()
  endif()
  file(LOCK "${lock_file}/tarvelle-npm-ci-${key}.lock" RELEASE)
endif()

# The folder is emptied first: until the build has finished, its stamp claims no settings.
file(REMOVE ${DIST_STAMP})
set(ENV{TARVELLE_WEB_ORIGIN} "${WEB_ORIGIN}")
execute_process(COMMAND ${NPX} --no-install vite build --outDir ${DIST} --emptyOutDir --logLevel warn
                WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "frontend: vite build failed (${rc})")
endif()
file(COPY_FILE ${SETTINGS} ${DIST_STAMP})
file(TOUCH ${STAMP})
