# Build options and the flags every project target gets.
option(MOLTBELL_GUI "Build the Qt front end and the moltbell executable" ON)
option(MOLTBELL_TESTS "Build the tests" ON)
option(MOLTBELL_BENCH "Build the benchmarks" OFF)
option(MOLTBELL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(MOLTBELL_WERROR "Treat warnings as errors" OFF)
option(MOLTBELL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(MOLTBELL_WARNINGS -Wall -Wextra -Wnon-virtual-dtor)

if(MOLTBELL_SANITIZE OR MOLTBELL_FUZZ)
  # Sanitizers must reach every object, GoogleTest's and Qt's glue included.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MOLTBELL_FUZZ)
  # Every object gets coverage instrumentation; only fuzz targets link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(moltbell_target_defaults target)
  target_compile_options(${target} PRIVATE ${MOLTBELL_WARNINGS})
  if(MOLTBELL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
