# Rasters through the GDAL module (included by tests/CMakeLists.txt). The files are made at
# test time by gdal_translate (gdal-bin); without it the tests skip.
find_program(GDAL_TRANSLATE gdal_translate)
if(NOT GDAL_TRANSLATE)
  message(WARNING "gdal_translate missing (gdal-bin): the raster tests will skip")
  set(GDAL_TRANSLATE "")
endif()
# netCDF and HDF5 files of several variables are made by gdalmdimtranslate (gdal-bin too).
find_program(GDAL_MDIM_TRANSLATE gdalmdimtranslate)
if(NOT GDAL_MDIM_TRANSLATE)
  set(GDAL_MDIM_TRANSLATE "")
endif()
add_executable(raster_tests raster_test.cpp)
target_link_libraries(raster_tests PRIVATE colourfield_io GTest::gtest_main)
target_include_directories(raster_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(raster_tests PRIVATE COLOURFIELD_GDAL_TRANSLATE="${GDAL_TRANSLATE}"
                           COLOURFIELD_GDAL_MDIM_TRANSLATE="${GDAL_MDIM_TRANSLATE}"
                           COLOURFIELD_FIXTURE_DIR="${CMAKE_CURRENT_BINARY_DIR}/raster_fixtures")
add_dependencies(raster_tests colourfield_gdal)
gtest_discover_tests(raster_tests DISCOVERY_TIMEOUT 30)

# Peak memory of a raster of 120 million nodes read in full, measured from outside: not under
# the sanitizers, which change memory beyond what this measures.
add_executable(raster_memory raster_memory.cpp)
target_link_libraries(raster_memory PRIVATE colourfield_io)
target_include_directories(raster_memory PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(raster_memory colourfield_gdal)
if(NOT COLOURFIELD_SANITIZE)
  add_test(NAME raster_memory COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/raster_memory_test.py
                                      $<TARGET_FILE:raster_memory> "${GDAL_TRANSLATE}")
  set_tests_properties(raster_memory PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
endif()

# Where pictures lie on the map: transforms, --extent, world files, and GeoTIFFs written through
# the GDAL module, read back by it (coordinate systems from files gdal_translate makes).
add_executable(geo_tests geo_test.cpp)
target_link_libraries(geo_tests PRIVATE colourfield_io GTest::gtest_main)
target_include_directories(geo_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(geo_tests PRIVATE COLOURFIELD_GDAL_TRANSLATE="${GDAL_TRANSLATE}"
                           COLOURFIELD_FIXTURE_DIR="${CMAKE_CURRENT_BINARY_DIR}/geo_fixtures")
add_dependencies(geo_tests colourfield_gdal)
gtest_discover_tests(geo_tests DISCOVERY_TIMEOUT 30)

# Pictures on the map through the whole command line: GeoTIFFs and world files read back by
# gdalinfo (tests/geo_picture_test.py).
find_program(GDALINFO gdalinfo)
if(NOT GDALINFO)
  set(GDALINFO "")
endif()
add_test(NAME geo_picture COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/geo_picture_test.py
                                  $<TARGET_FILE:colourfield> "${GDAL_TRANSLATE}" "${GDALINFO}")
set_tests_properties(geo_picture PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 FAIL_REGULAR_EXPRESSION "FAILED")
# Peak memory of a GeoTIFF of 100 million pixels, written in bands: not under the sanitizers,
# which change memory beyond what this measures.
if(NOT COLOURFIELD_SANITIZE)
  add_test(NAME geo_memory COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/geo_memory_test.py
                                   $<TARGET_FILE:colourfield> "${GDAL_TRANSLATE}" "${GDALINFO}")
  set_tests_properties(geo_memory PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE SKIP_RETURN_CODE 77
                       FAIL_REGULAR_EXPRESSION "FAILED")
endif()

# Small files that declare large things (one huge tile or strip, a damaged netCDF header),
# through the real executable: refused or drawn under a bound, measured from outside. Not
# under the sanitizers, which change memory beyond what this measures.
if(NOT COLOURFIELD_SANITIZE)
  add_test(NAME hostile_memory COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/hostile_memory_test.py
                                       $<TARGET_FILE:colourfield> "${GDAL_TRANSLATE}")
  set_tests_properties(hostile_memory PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
