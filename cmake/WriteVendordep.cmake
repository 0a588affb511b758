# Writes the vendor dependency (ZYNLibWpi.json) and its Maven repository
# (repo/) from the two installed libraries. Run in script mode by the
# `vendordep` target (cmake/Vendordep.cmake), which passes:
#   SOURCE_DIR OUTPUT_DIR WORK_DIR VERSION GROUP WPILIB_YEAR MAVEN_URL JSON_URL
#   UUID LIB_X86_64 LIB_ARM64 LIB_WINDOWS IMPLIB_WINDOWS
cmake_minimum_required(VERSION 3.25)

set(artifact ZYNLibWpi-cpp)
set(libName ZYNLibWpi)
string(REPLACE "." "/" groupPath "${GROUP}")
set(versionDir ${OUTPUT_DIR}/repo/${groupPath}/${artifact}/${VERSION})
set(base ${versionDir}/${artifact}-${VERSION})

file(REMOVE_RECURSE ${OUTPUT_DIR}/repo ${WORK_DIR})
file(MAKE_DIRECTORY ${versionDir} ${WORK_DIR})

# Maven repositories carry the SHA-1 of each file beside it.
function(publish file)
  file(SHA1 ${file} hash)
  file(WRITE ${file}.sha1 "${hash}")
endfunction()

# Zips everything below `dir`, paths relative to it, with fixed times so
# that the same inputs give the same zip.
function(zip_folder dir out)
  file(GLOB_RECURSE entries RELATIVE ${dir} ${dir}/*)
  list(SORT entries)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${out} --format=zip "--mtime=1980-01-02 00:00:00 UTC" -- ${entries}
    WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not zip ${dir} into ${out}")
  endif()
  publish(${out})
endfunction()

# The public header, at the zip's root.
file(COPY ${SOURCE_DIR}/include/ZYNLibDriver.h DESTINATION ${WORK_DIR}/headers)
zip_folder(${WORK_DIR}/headers ${base}-headers.zip)

# The library's sources.
file(COPY ${SOURCE_DIR}/include ${SOURCE_DIR}/framework ${SOURCE_DIR}/src DESTINATION ${WORK_DIR}/sources)
zip_folder(${WORK_DIR}/sources ${base}-sources.zip)

# One zip per platform, the library under linux/<arch>/shared/ and under
# exactly the name the caller loads. No host libraries: on the robot and in
# the simulation those are the framework's own.
foreach(platform IN ITEMS "linuxx86-64;x86-64;${LIB_X86_64}" "linuxarm64;arm64;${LIB_ARM64}")
  list(GET platform 0 classifier)
  list(GET platform 1 arch)
  list(GET platform 2 library)
  if(NOT EXISTS ${library})
    message(FATAL_ERROR "no ${arch} library at ${library}")
  endif()
  file(COPY ${library} DESTINATION ${WORK_DIR}/${classifier}/linux/${arch}/shared)
  zip_folder(${WORK_DIR}/${classifier} ${base}-${classifier}.zip)
endforeach()

# Windows: the DLL the caller loads and its import library, side by side
# under windows/x86-64/shared/, as the framework's own Windows zips keep
# them.
foreach(file IN ITEMS "${LIB_WINDOWS}" "${IMPLIB_WINDOWS}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no Windows library at ${file}")
  endif()
  file(COPY ${file} DESTINATION ${WORK_DIR}/windowsx86-64/windows/x86-64/shared)
endforeach()
zip_folder(${WORK_DIR}/windowsx86-64 ${base}-windowsx86-64.zip)

file(WRITE ${base}.pom "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<project xmlns=\"http://maven.apache.org/POM/4.0.0\"
         xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"
         xsi:schemaLocation=\"http://maven.apache.org/POM/4.0.0 https://maven.apache.org/xsd/maven-4.0.0.xsd\">
  <modelVersion>4.0.0</modelVersion>
  <groupId>${GROUP}</groupId>
  <artifactId>${artifact}</artifactId>
  <version>${VERSION}</version>
  <packaging>pom</packaging>
  <name>ZYNLibWpi</name>
  <description>CAN device driver on the wpi HAL, for robot projects</description>
</project>
")
publish(${base}.pom)

file(WRITE ${OUTPUT_DIR}/ZYNLibWpi.json "{
  \"fileName\": \"ZYNLibWpi.json\",
  \"name\": \"ZYNLibWpi\",
  \"version\": \"${VERSION}\",
  \"uuid\": \"${UUID}\",
  \"wpilibYear\": \"${WPILIB_YEAR}\",
  \"mavenUrls\": [
    \"${MAVEN_URL}\"
  ],
  \"jsonUrl\": \"${JSON_URL}\",
  \"javaDependencies\": [],
  \"jniDependencies\": [],
  \"cppDependencies\": [
    {
      \"groupId\": \"${GROUP}\",
      \"artifactId\": \"${artifact}\",
      \"version\": \"${VERSION}\",
      \"libName\": \"${libName}\",
      \"headerClassifier\": \"headers\",
      \"sourcesClassifier\": \"sources\",
      \"sharedLibrary\": true,
      \"skipInvalidPlatforms\": true,
      \"binaryPlatforms\": [
        \"linuxarm64\",
        \"linuxx86-64\",
        \"windowsx86-64\"
      ]
    }
  ]
}
")
message(STATUS "Vendor dependency: ${OUTPUT_DIR}/ZYNLibWpi.json; repository: ${OUTPUT_DIR}/repo")
