# Build options and the flags every project target gets.
option(MOLTBELL_GUI "Build the Qt front end and the moltbell executable" ON)
option(MOLTBELL_TESTS "Build the tests" ON)
option(MOLTBELL_BENCH "Build the benchmarks" OFF)
option(MOLTBELL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(MOLTBELL_WERROR "Treat warnings as errors" OFF)
option(MOLTBELL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(MOLTBELL_TSAN "Build with ThreadSanitizer" OFF)

set(MOLTBELL_WARNINGS -Wall -Wextra -Wnon-virtual-dtor)

if(MOLTBELL_SANITIZE OR MOLTBELL_FUZZ)
  # Sanitizers must reach every object, GoogleTest's and Qt's glue included.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# What every sanitized program the build or the tests run is started with:
# leak checking on, with the leaks of Qt and the system libraries (not ours
# to mend) suppressed by a committed list; UBSan stops at the first finding.
set(MOLTBELL_SANITIZER_ENV)
if(MOLTBELL_SANITIZE)
  set(MOLTBELL_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
# ThreadSanitizer: its own build, since its runtime cannot share a process
# with AddressSanitizer's (nor with the fuzz targets, which carry ASan).
if(MOLTBELL_TSAN AND (MOLTBELL_SANITIZE OR MOLTBELL_FUZZ))
  message(FATAL_ERROR "MOLTBELL_TSAN cannot be combined with MOLTBELL_SANITIZE or MOLTBELL_FUZZ")
endif()
if(MOLTBELL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Every test stops at the first race, with the stacks of both sides of a
  # lock-order inversion; races inside system libraries (never in our code)
  # are listed in a committed file.
  set(MOLTBELL_SANITIZER_ENV
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan.supp")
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
