# Installing the driver: the library into the system's ODBC driver folder
# (<prefix>/<libdir>/odbc, /usr/lib/x86_64-linux-gnu/odbc on Debian), the odbcinst template
# into <prefix>/share/ZMdbf17, and, for an install onto this system (no DESTDIR), the driver
# registered with odbcinst from that template. A Debian package (cpack, `make package`)
# registers it in its postinst and unregisters it in its prerm instead.
include(GNUInstallDirs)

# Where the driver goes, relative to the prefix (-DDBF_ODBC_DRIVER_DIR=... to choose another).
# Debian's folder is lib/<multiarch>/odbc whatever the prefix (the package's /usr too).
if(NOT DBF_ODBC_DRIVER_DIR)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(DBF_ODBC_DRIVER_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc")
  else()
    set(DBF_ODBC_DRIVER_DIR "${CMAKE_INSTALL_LIBDIR}/odbc")
  endif()
endif()
option(DBF_REGISTER_DRIVER "Register the driver with odbcinst when installing onto this system" ON)

install(TARGETS ZMdbf17 LIBRARY DESTINATION ${DBF_ODBC_DRIVER_DIR} COMPONENT driver)

# The template names the installed library, so it is written at install time, when the
# prefix (cmake --install --prefix) is known.
install(CODE "
  set(dbf_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(DBF_DRIVER_FILE \"\${dbf_prefix}/${DBF_ODBC_DRIVER_DIR}/ZMdbf17.so\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/odbcinst.ini.in\"
                 \"${CMAKE_CURRENT_BINARY_DIR}/odbcinst.ini\" @ONLY)
" COMPONENT driver)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/odbcinst.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/ZMdbf17 COMPONENT driver)

if(DBF_REGISTER_DRIVER)
  install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
      find_program(DBF_ODBCINST odbcinst)
      if(DBF_ODBCINST)
        execute_process(COMMAND \${DBF_ODBCINST} -i -d -f
                                \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/ZMdbf17/odbcinst.ini\"
                        RESULT_VARIABLE dbf_rc)
        if(NOT dbf_rc EQUAL 0)
          message(WARNING \"odbcinst could not register the driver (\${dbf_rc})\")
        else()
          message(STATUS \"Registered the ZMdbf17 driver with odbcinst\")
        endif()
      else()
        message(WARNING \"odbcinst not found: the driver is installed but not registered\")
      endif()
    endif()
  " COMPONENT driver)
endif()

# Debian package: make package (cpack -G DEB).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zmdbf17)
set(CPACK_PACKAGE_VERSION 17.0.0)
set(CPACK_PACKAGE_VENDOR "ZMdbf17")
set(CPACK_PACKAGE_CONTACT "ZMdbf17 maintainers <zmdbf17@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ODBC driver for dBASE, FoxPro and Clipper files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# What the driver links (SQLite, unixODBC's odbcinst library) and odbcinst for the scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libsqlite3-0, libodbcinst2, odbcinst, unixodbc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst;${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
