# Project-wide compile settings: warnings (errors in CI) and the sanitizer build.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TAVRIN_WERROR)
  add_compile_options(-Werror)
endif()
if(TAVRIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
