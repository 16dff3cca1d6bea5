# The tests that the ThreadSanitizer run (make test-tsan) builds and runs:
# every test of these folders, and those labelled "tsan" elsewhere.
set(TAVRIN_TSAN_FOLDERS common link fileserver release instrument records session hosting)
add_custom_target(tavrin_tsan_tests)

# tavrin_add_test(NAME SOURCES src... LIBS lib... [TIMEOUT s] [LABELS l...])
# Builds a Qt Test executable and registers it with CTest, labelled with its
# folder's name. Widgets render on the offscreen platform; sanitizer options
# come from the environment below.
function(tavrin_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  list(APPEND T_LABELS ${folder})
  if(folder IN_LIST TAVRIN_TSAN_FOLDERS)
    list(APPEND T_LABELS tsan)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  # Includes are written from the source root, also in a test that links no library of ours.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1:history_size=4:die_after_fork=0")
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tavrin_tsan_tests ${name})
  endif()
endfunction()
