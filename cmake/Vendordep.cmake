# The vendor dependency: what a robot project adds to use the library.
#
# The framework's build tooling reads a JSON file (the vendor dependency),
# which names Maven artifacts; it downloads them from the repository the
# JSON points at, unpacks them and links the library for the robot
# (linuxarm64) and for desktop simulation (linuxx86-64, windowsx86-64). This
# builds the three libraries in Release, installs each as `cmake --install` ships it, and
# writes:
#
#   ZYNLibWpi.json   the vendor dependency
#   repo/            a Maven repository in the standard layout:
#                    <group as folders>/<artifact>/<version>/<artifact>-<version>[-<classifier>].<ext>
#
# This build is the x86-64 one; the arm64 and the Windows ones are cross
# builds of their own.

set(ZYNLIBWPI_WPILIB_YEAR "2027_alpha5" CACHE STRING
  "The framework generation whose HAL the library targets (the vendor dependency's wpilibYear)")
set(ZYNLIBWPI_MAVEN_GROUP "com.zynlibwpi" CACHE STRING "Maven group of the artifacts")
set(ZYNLIBWPI_MAVEN_URL "file://${CMAKE_BINARY_DIR}/repo" CACHE STRING
  "Where the Maven repository is published (a folder as file://..., or a web server)")
set(ZYNLIBWPI_JSON_URL "" CACHE STRING
  "Where the vendor dependency itself is published, for updates (empty: ZYNLibWpi.json at the top of the Maven repository)")
# Fixed once: robot projects tell vendor dependencies apart by it.
set(ZYNLIBWPI_VENDORDEP_UUID "634ed79f-9696-4603-a23a-50e07ea2f3a7")

if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" OR CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "The vendor dependency is built on an x86-64 machine (this is "
                      "${CMAKE_SYSTEM_PROCESSOR}); the arm64 library is cross-built from there.")
endif()

# The URLs, checked and shown before anything is built: both stay in this
# build folder's cache until set again, so a later configure says which it
# keeps. A URL the tooling can use is a folder (file:///...) or a web server
# (http(s)://host[:port][/path]). Without a JSON URL, the JSON is taken to be
# published at the top of the Maven repository (for this build's own
# file:// repository, the file it writes), never a file on this machine for
# a dependency served from the web.
set(zynlibwpi_url_form "^(file:///[^ ]*|https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[^ ]*)?)$")
set(zynlibwpi_default_repo_url "file://${CMAKE_BINARY_DIR}/repo")
set(zynlibwpi_default_json_url "file://${CMAKE_BINARY_DIR}/ZYNLibWpi.json")
if(NOT ZYNLIBWPI_MAVEN_URL MATCHES "${zynlibwpi_url_form}")
  message(FATAL_ERROR "ZYNLIBWPI_MAVEN_URL '${ZYNLIBWPI_MAVEN_URL}' is neither a file:// folder "
    "nor an http(s) URL, so robot projects could not fetch from it. Give it with its scheme, "
    "e.g. -DZYNLIBWPI_MAVEN_URL=https://your.server/maven")
endif()
if(ZYNLIBWPI_JSON_URL STREQUAL "" OR ZYNLIBWPI_JSON_URL STREQUAL zynlibwpi_default_json_url)
  # Not given (or left at this build's own file, as earlier configures did).
  if(ZYNLIBWPI_MAVEN_URL STREQUAL zynlibwpi_default_repo_url)
    set(ZYNLIBWPI_VENDORDEP_JSON_URL "${zynlibwpi_default_json_url}")
    set(zynlibwpi_json_url_origin "this build's own file")
  else()
    string(REGEX REPLACE "/+$" "" zynlibwpi_repo_url "${ZYNLIBWPI_MAVEN_URL}")
    set(ZYNLIBWPI_VENDORDEP_JSON_URL "${zynlibwpi_repo_url}/ZYNLibWpi.json")
    set(zynlibwpi_json_url_origin
      "no ZYNLIBWPI_JSON_URL: at the top of the Maven repository")
  endif()
else()
  set(ZYNLIBWPI_VENDORDEP_JSON_URL "${ZYNLIBWPI_JSON_URL}")
  set(zynlibwpi_json_url_origin "ZYNLIBWPI_JSON_URL")
  if(NOT ZYNLIBWPI_JSON_URL MATCHES "${zynlibwpi_url_form}")
    message(FATAL_ERROR "ZYNLIBWPI_JSON_URL '${ZYNLIBWPI_JSON_URL}' is neither a file:// path "
      "nor an http(s) URL. Give it with its scheme, e.g. "
      "-DZYNLIBWPI_JSON_URL=https://your.server/maven/ZYNLibWpi.json, or leave it empty "
      "(-DZYNLIBWPI_JSON_URL=) for ZYNLibWpi.json at the top of the Maven repository")
  endif()
  if(ZYNLIBWPI_MAVEN_URL MATCHES "^https?:" AND ZYNLIBWPI_JSON_URL MATCHES "^file:")
    message(FATAL_ERROR "The vendor dependency would be fetched from ${ZYNLIBWPI_MAVEN_URL} "
      "but checked for updates at ${ZYNLIBWPI_JSON_URL}, a file on this machine only. "
      "Give the URL it is published at (-DZYNLIBWPI_JSON_URL=https://...), or leave it empty "
      "(-DZYNLIBWPI_JSON_URL=) for ZYNLibWpi.json at the top of the Maven repository")
  endif()
endif()
message(STATUS "Vendor dependency: Maven repository ${ZYNLIBWPI_MAVEN_URL}")
message(STATUS "Vendor dependency: jsonUrl ${ZYNLIBWPI_VENDORDEP_JSON_URL} (${zynlibwpi_json_url_origin})")
message(STATUS "Vendor dependency: both URLs stay in this build folder's cache until set again")

include(ExternalProject)
set(stage ${CMAKE_BINARY_DIR}/stage)

# Builds the library from the same sources for another platform, with the
# toolchain file cmake/toolchains/TOOLCHAIN, and installs it as
# `cmake --install` ships it into the stage folder NAME.
function(zynlibwpi_cross_build target name toolchain)
  ExternalProject_Add(${target}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    INSTALL_DIR ${stage}/${name}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${toolchain}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DZYNLIBWPI_BUILD_TESTS=OFF
      -DZYNLIBWPI_BUILD_PROGRAMS=OFF
      -DZYNLIBWPI_WARNINGS_AS_ERRORS=${ZYNLIBWPI_WARNINGS_AS_ERRORS}
    INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR> --component Library
    BUILD_ALWAYS ON)
endfunction()

# The robot's library.
zynlibwpi_cross_build(zynlibwpi_arm64 arm64 aarch64-linux-gnu.cmake)
# The library for desktop simulation on Windows, cross-built with
# MinGW-w64: ZYNLibWpi.dll and its import library ZYNLibWpi.lib.
zynlibwpi_cross_build(zynlibwpi_windows windows x86_64-w64-mingw32.cmake)

# The simulation's library: this build's own, installed the same way.
add_custom_command(OUTPUT ${stage}/x86-64/${CMAKE_INSTALL_LIBDIR}/libZYNLibWpi.so
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${stage}/x86-64
          --component Library
  DEPENDS ZYNLibWpi
  COMMENT "Installing the x86-64 library")

add_custom_target(vendordep ALL
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUTPUT_DIR=${CMAKE_BINARY_DIR}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/vendordep-work
    -DVERSION=${PROJECT_VERSION}
    -DGROUP=${ZYNLIBWPI_MAVEN_GROUP}
    -DWPILIB_YEAR=${ZYNLIBWPI_WPILIB_YEAR}
    -DMAVEN_URL=${ZYNLIBWPI_MAVEN_URL}
    -DJSON_URL=${ZYNLIBWPI_VENDORDEP_JSON_URL}
    -DUUID=${ZYNLIBWPI_VENDORDEP_UUID}
    -DLIB_X86_64=${stage}/x86-64/${CMAKE_INSTALL_LIBDIR}/libZYNLibWpi.so
    -DLIB_ARM64=${stage}/arm64/${CMAKE_INSTALL_LIBDIR}/libZYNLibWpi.so
    -DLIB_WINDOWS=${stage}/windows/bin/ZYNLibWpi.dll
    -DIMPLIB_WINDOWS=${stage}/windows/lib/ZYNLibWpi.lib
    -P ${PROJECT_SOURCE_DIR}/cmake/WriteVendordep.cmake
  DEPENDS ${stage}/x86-64/${CMAKE_INSTALL_LIBDIR}/libZYNLibWpi.so zynlibwpi_arm64
          zynlibwpi_windows
  COMMENT "Writing the vendor dependency and its Maven repository")

# Plays the framework's build tooling on what was written, with nothing but
# the JSON and the repository, and checks that it refuses broken ones.
# With a web server's URL in the JSON, the checks read repo/, the folder to
# be published there.
add_test(NAME vendordep.names_the_configured_urls
  COMMAND ${PROJECT_SOURCE_DIR}/tests/vendordep/check_urls.sh
          ${CMAKE_BINARY_DIR}/ZYNLibWpi.json ${ZYNLIBWPI_MAVEN_URL} ${ZYNLIBWPI_VENDORDEP_JSON_URL})
add_test(NAME vendordep.resolves_unpacks_and_runs
  COMMAND ${PROJECT_SOURCE_DIR}/tests/vendordep/check_vendordep.sh
          ${CMAKE_BINARY_DIR}/ZYNLibWpi.json $<TARGET_FILE_DIR:wpiHal>
          ${CMAKE_BINARY_DIR}/vendordep-check ${CMAKE_BINARY_DIR}/repo)
add_test(NAME vendordep.refuses_broken_ones
  COMMAND ${PROJECT_SOURCE_DIR}/tests/vendordep/check_catches_faults.sh
          ${CMAKE_BINARY_DIR}/ZYNLibWpi.json $<TARGET_FILE_DIR:wpiHal>
          ${CMAKE_BINARY_DIR}/vendordep-faults ${CMAKE_BINARY_DIR}/repo)
# The URLs as configured: refused without a scheme, shown, and the JSON URL
# taken from the repository when not given, each as a fresh configure.
add_test(NAME vendordep.checks_urls_at_configure
  COMMAND ${PROJECT_SOURCE_DIR}/tests/vendordep/check_configure_urls.sh
          ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/vendordep-configure)
