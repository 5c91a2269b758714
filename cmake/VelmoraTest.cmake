# velmora_add_test(<name> [GUI] SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable registered with CTest.  GUI tests get a QApplication
# (offscreen), the others a QCoreApplication.  A cross build registers each program whole.
#
# Windows builds only the tests that need neither a pseudo-terminal nor the simulator.
set(VELMORA_WINDOWS_TESTS
  bus_frames_test bus_comlin_test core_debuglog_test
  platform_settings_test platform_system_test platform_serial_win_test
  velmora_meter_tests velmora_deviceset_tests
  telemetry_document_tests telemetry_facade_tests
  ui_NumberEdit_tests ui_About_tests ui_Forms_tests velmora_tool_tests
)
function(velmora_add_test name)
  if(WIN32 AND NOT name IN_LIST VELMORA_WINDOWS_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    set(main velmora_testmain_gui)
    # A static Qt links only the default platform plugin; widget tests run offscreen.
    if(WIN32 AND TARGET Qt6::QOffscreenIntegrationPlugin)
      qt_import_plugins(${name} INCLUDE Qt6::QOffscreenIntegrationPlugin)
    endif()
  else()
    set(main velmora_testmain)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_testsupport ${main} GTest::gtest GTest::gmock)
  velmora_target_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    # Not runnable at build time: one CTest entry per program (run through
    # CMAKE_CROSSCOMPILING_EMULATOR when one is set).
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    )
  endif()
endfunction()
