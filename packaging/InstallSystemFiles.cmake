# Run at install time, once the prefix is known: the units start the program where it was installed, and
# the settings file goes where the installed program looks for it, <prefix>/etc/quillon (/etc for /usr).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QUILLON_CONFIG_DIR /etc/quillon)
  set(unit_dir ${QUILLON_SYSTEMD_UNIT_DIR})
else()
  set(QUILLON_CONFIG_DIR ${CMAKE_INSTALL_PREFIX}/etc/quillon)
  set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(QUILLON_PROGRAM ${CMAKE_INSTALL_PREFIX}/${QUILLON_SBINDIR}/quillon)

# One folder per destination: two installs at once (a package and a test) do not write each other's units.
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(units ${QUILLON_STAGING_DIR}/${destination})
# Every service of the program is confined the same way, written once.
file(READ ${QUILLON_PACKAGING_DIR}/confinement.conf confinement)
string(CONFIGURE "${confinement}" QUILLON_CONFINEMENT @ONLY)
foreach(service quillon quillon-recover quillon-point)
  configure_file(${QUILLON_PACKAGING_DIR}/${service}.service.in ${units}/${service}.service @ONLY)
endforeach()
foreach(timer quillon quillon-point)
  configure_file(${QUILLON_PACKAGING_DIR}/${timer}.timer ${units}/${timer}.timer COPYONLY)
endforeach()
file(INSTALL ${units}/quillon.service ${units}/quillon-recover.service ${units}/quillon-point.service
     ${units}/quillon.timer ${units}/quillon-point.timer
     DESTINATION ${unit_dir} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# It holds passwords and the dossiers' history: private from the start, and never replaced by a new install.
set(settings "$ENV{DESTDIR}${QUILLON_CONFIG_DIR}/quillon.ini")
if(EXISTS "${settings}")
  message(STATUS "Kept: ${settings}")
else()
  file(INSTALL ${QUILLON_PACKAGING_DIR}/quillon.ini DESTINATION ${QUILLON_CONFIG_DIR}
       PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
