# Read by cpack before each package generator runs (CPACK_PROJECT_CONFIG_FILE).
#
# The Debian packages zynlibwpi and zynlibwpi-sim each carry a description
# of their own, whose first line is that package's summary
# (CPACK_DEBIAN_<COMPONENT>_DESCRIPTION). CPack would put the project's one
# summary in front of both, so the two packages would share it: for the
# Debian generator it is left out.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
