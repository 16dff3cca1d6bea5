# Project-wide compile settings: warnings (errors in CI) and the sanitizer build.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TAVRIN_WERROR)
  add_compile_options(-Werror)
endif()
if(TAVRIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVRIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVRIN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Coverage feedback for libFuzzer in every library; the targets link the fuzzer itself.
  # -O1 keeps the sanitizers' reports readable and the targets fast.
  add_compile_options(-fsanitize=fuzzer-no-link -O1 -gline-tables-only)
endif()
