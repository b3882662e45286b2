# tovrin_library(name SOURCES ... DEPENDS ...): one library per folder of the core and
# replication layers, so a layer can only use what it names.
function(tovrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# tovrin_tests(name [QT] SOURCES ... DEPENDS ...): one GoogleTest program per folder, next to its
# code. QT gives it a main with a QCoreApplication, for code that waits on the event loop.
function(tovrin_tests name)
  if(NOT TOVRIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT" "LAUNCHER" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_LAUNCHER)
    # Every test, and the listing of them, runs through this command.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock test_main_qt)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
