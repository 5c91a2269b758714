# velmora_add_test(<name> [GUI] SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable registered with CTest.  GUI tests get a QApplication
# (offscreen), the others a QCoreApplication.
function(velmora_add_test name)
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    set(main velmora_testmain_gui)
  else()
    set(main velmora_testmain)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_testsupport ${main} GTest::gtest GTest::gmock)
  velmora_target_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
  )
endfunction()
