# Runs first in every install (cmake --install), before anything is copied:
#  - Every file the install copies must have been built: otherwise it stops, naming what is
#    missing, and leaves the prefix as it was (not half-installed).
#  - The folders the install creates get 0755 whatever the umask: the install's own mkdir
#    honours the umask, and under umask 077 the proxy's user could not run an installed tool.
#    Folders that exist already keep their permissions.
# Set by the install code that includes it: URLSKIP_BUILT_FILES (full paths), URLSKIP_BINARY_DIR,
# URLSKIP_INSTALL_FOLDERS (relative to the prefix).
set(missing)
foreach(file IN LISTS URLSKIP_BUILT_FILES)
  if(NOT EXISTS "${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "urlskip: nothing installed: the build lacks\n  ${missing}\n"
                      "Build the default target first: cmake --build ${URLSKIP_BINARY_DIR}")
endif()

foreach(folder IN LISTS URLSKIP_INSTALL_FOLDERS)
  set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
  set(created)
  while(NOT EXISTS "${path}")
    list(PREPEND created "${path}")
    get_filename_component(path "${path}" DIRECTORY)
  endwhile()
  foreach(path IN LISTS created)
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
