# velmora_add_test(<name> [GUI] [SLOW] [WINDOWS] [SLOW_CASES <gtest filter>]
#                  SOURCES <files...> LIBS <libs...> [PROGRAMS <targets...>])
# One GoogleTest executable registered with CTest, named <layer>_<topic>_tests after the
# tests/<layer> folder it sits in.  GUI tests get a QApplication (offscreen), the others a
# QCoreApplication.  PROGRAMS: the programs the tests start, built before them.
#
# Every test carries one CTest label: "fast" (in-process, over fakes) or "slow" (the simulator
# on a pseudo-terminal, a socket server, a child process, a full disk, waits on real timers or
# device notifications).  SLOW labels the whole executable slow; SLOW_CASES, a positive
# --gtest_filter pattern (e.g. "ToolWindowSim.*:ToolVanishedPort.*"), labels the matching cases
# slow and all the others fast, so a case is never without a label nor with both.
# A cross build registers each program whole, labelled slow when any of its cases is.
#
# WINDOWS: the Windows build makes this test too; it is given to the tests that need neither a
# pseudo-terminal nor the simulator.
function(velmora_add_test name)
  cmake_parse_arguments(T "GUI;SLOW;WINDOWS" "SLOW_CASES" "SOURCES;LIBS;PROGRAMS" ${ARGN})
  if(WIN32 AND NOT T_WINDOWS)
    return()
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(T_SLOW AND T_SLOW_CASES)
    message(FATAL_ERROR "velmora_add_test(${name}): SLOW and SLOW_CASES exclude each other")
  endif()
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
  if(T_PROGRAMS)
    add_dependencies(${name} ${T_PROGRAMS})
  endif()
  velmora_target_warnings(${name})
  set(environment "QT_QPA_PLATFORM=offscreen")
  if(T_SLOW OR T_SLOW_CASES)
    set(label slow)
  else()
    set(label fast)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Not runnable at build time: one CTest entry per program (run through
    # CMAKE_CROSSCOMPILING_EMULATOR when one is set).
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" LABELS ${label})
  elseif(T_SLOW_CASES)
    # One discovery per label over disjoint filters: the slow cases, and all but them.
    gtest_discover_tests(${name} TEST_FILTER "${T_SLOW_CASES}" DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${environment}" LABELS slow)
    gtest_discover_tests(${name} TEST_FILTER "-${T_SLOW_CASES}" DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${environment}" LABELS fast)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${environment}" LABELS ${label})
  endif()
endfunction()
