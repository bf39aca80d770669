# Shared target helpers. Every library lays out include/, src/ and tests/ the same way, so one
# function builds it and its test executable; sources are globbed so adding a file needs no edit here.

# -Wshadow catches a local that hides a member or an outer name; -Wnon-virtual-dtor a base class
# deleted through a pointer; -Wimplicit-fallthrough a switch case that runs into the next unmarked.
set(TORVO_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough -Werror)
# g++ 12's flow-based warnings misfire from -O2 up on Asio coroutine frames, std::optional and
# std::variant moves: builds at those levels keep them as warnings, builds below keep them as errors.
# The level is read from the flags the build type gives, whatever the build type is called.
# ThreadSanitizer's instrumentation misleads them the same way at -O1.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _torvo_build_type)
set(_torvo_opt_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_torvo_build_type}}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND
   (TORVO_TSAN OR _torvo_opt_flags MATCHES "(^| )-O([2-9]|s|fast|z)( |$)"))
  list(APPEND TORVO_WARNINGS -Wno-error=maybe-uninitialized -Wno-error=array-bounds -Wno-error=restrict
       -Wno-error=mismatched-new-delete -Wno-error=stringop-overflow -Wno-error=format-truncation
       -Wno-error=dangling-pointer -Wno-error=stringop-overread -Wno-error=uninitialized)
endif()

# No vptr check: the web engine, built without type information, calls the standard-library templates
# the executable defines (a library's reference binds to the executable's copy), and the check of
# those copies fails on the engine's own objects, which ends the application seconds after its first
# page is gone.
# Without it g++ 12 sees Asio's coroutine frames freed by a mismatched operator delete, as it does at
# -O2 (the warning is kept, not as an error).
if(TORVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND TORVO_WARNINGS -Wno-error=mismatched-new-delete)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
if(TORVO_TSAN)
  if(TORVO_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: set one of TORVO_TSAN, TORVO_SANITIZE")
  endif()
  # Asio fences its inline handler runs; the sanitizer cannot model fences and says so at every use.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# The checking builds link every library statically into some eighty executables, each carrying the
# sanitizers' per-check data: uncompressed, with one dynamic relocation per pointer in that data,
# they came to 600 MB each and the three builds together no longer fitted on a CI machine's disk.
# Compressed debug sections and packed relative relocations halve them; neither changes what runs.
if(TORVO_SANITIZE OR TORVO_TSAN OR TORVO_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TORVO_HAVE_PACKED_RELOCS)
  add_compile_options(-gz)
  add_link_options(-gz)
  if(TORVO_HAVE_PACKED_RELOCS)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()

# torvo_add_children(): adds every folder beside the calling CMakeLists.txt that has a CMakeLists.txt
# of its own, in name order, so a new folder needs no edit of its parent.
function(torvo_add_children)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# torvo_library(<name> [NAMESPACE_DIR] [DEPS libs...] [PRIVATE_DEPS libs...] [TEST_DEPS libs...]
#               [TEST_LABELS labels...] [TEST_PROPERTIES ctest properties...] [NO_WARNINGS])
function(torvo_library name)
  cmake_parse_arguments(A "NO_WARNINGS" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS;TEST_PROPERTIES;SOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  list(APPEND srcs ${A_SOURCES})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                               PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    if(NOT A_NO_WARNINGS)
      target_compile_options(${name} PRIVATE ${TORVO_WARNINGS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  torvo_tests(${name} DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests DEPS ${name} ${A_TEST_DEPS}
              LABELS ${A_TEST_LABELS} PROPERTIES ${A_TEST_PROPERTIES})
endfunction()

# torvo_tests(<lib> DIR <dir> DEPS libs... [LABELS labels...] [PROPERTIES ctest properties...]): one
# gtest executable <lib>_tests from every .cpp in DIR.
function(torvo_tests lib)
  cmake_parse_arguments(A "" "DIR" "DEPS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT tests)
    return()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  set(exe ${lib}_tests)
  add_executable(${exe} ${tests})
  target_link_libraries(${exe} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${exe} PRIVATE ${TORVO_WARNINGS})
  target_compile_definitions(${exe} PRIVATE
    TORVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TORVO_SHARED_TESTDATA="${CMAKE_SOURCE_DIR}/../shared/testdata"
    TORVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # No test may reach a cloud's instance-metadata address, which is off this machine: tests that
  # exercise it name a loopback fake or run in a network namespace of their own.
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${A_LABELS}" TIMEOUT 300
                       ENVIRONMENT_MODIFICATION "KLT_VEXA_METADATA_DISABLED=set:true" ${A_PROPERTIES})
endfunction()

# torvo_fuzz(<name> SOURCES files... DEPS libs...): a libFuzzer target, built only in the fuzz preset.
function(torvo_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TORVO_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${A_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# torvo_leak_settings(<target>): in the sanitizer builds, the leak checker's settings
# (base/leak_check) go into the target; an interface library hands them to what links it.
function(torvo_leak_settings target)
  if(NOT TORVO_SANITIZE)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:torvo_leak_suppressions>)
  else()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:torvo_leak_suppressions>)
  endif()
endfunction()

# torvo_bench(<name> SOURCES files... DEPS libs... [SMOKE_PROPERTIES props...]): a Google Benchmark
# executable run by ./dev bench. The test build also runs it once as a test, each benchmark for one
# iteration and no repetitions, so that a benchmark that no longer builds or crashes fails ./dev test;
# the properties are that test's (a lock it shares with the tests that start the application).
function(torvo_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;SMOKE_PROPERTIES" ${ARGN})
  if(NOT TORVO_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${A_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  target_compile_options(bench_${name} PRIVATE ${TORVO_WARNINGS})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(TORVO_BENCH_SMOKE)
    # Benchmarks of the page road open real windows: the leak checker is told about the toolkit's
    # process-wide caches as the application's and the window tests' is.
    torvo_leak_settings(bench_${name})
    add_test(NAME bench_smoke.${name}
             COMMAND ${CMAKE_SOURCE_DIR}/tools/sandbox_run $<TARGET_FILE:bench_${name}>
                     --benchmark_min_time=0 --benchmark_repetitions=1)
    set_tests_properties(bench_smoke.${name} PROPERTIES LABELS bench TIMEOUT 300
                         ENVIRONMENT_MODIFICATION "KLT_VEXA_METADATA_DISABLED=set:true" ${A_SMOKE_PROPERTIES})
  endif()
endfunction()

# Warnings g++ 12 raises for faults of its own, silenced per target rather than per file: each list
# names the targets whose code hits the fault, with the fault as its reason. Other compilers, and
# the targets not listed, keep the warnings. Applied once every target exists.
#
# g++ 12 pairs the allocation of Asio's coroutine frames with the wrong release (the frames' sized
# delete against their allocation function) and reports a mismatched delete that is not there; it
# shows in coroutines with many branches and in those that return from inside a loop.
set(TORVO_GCC12_FRAME_DELETE_TARGETS
    yeb_auth yeb_auth_tests yeb_api_client yeb_api_client_tests yeb_install yeb_install_tests
    yeb_telemetry yeb_telemetry_tests yeb_desktop_api yeb_desktop_handlers yeb_desktop_protocol
    klt-tamber-http-client klt-tamber-http-client_tests klt-runtime_tests klt-tamber-runtime
    klt-tamber-runtime_tests fake_services_tests client_wire_tests
    bench_klt-sdk-ssooidc bench_yeb_api_client bench_sdk-http bench_klt-tamber-runtime-orchestrator
    bench_klt-tamber-runtime-retried-invocation bench_klt-sdk-clients)
# g++ 12 takes the moves of optional and variant values through coroutine frames (and through the
# copies it inlines from them) for reads of uninitialised storage.
set(TORVO_GCC12_FRAME_MOVES_TARGETS
    yeb_auth yeb_api_client yeb_telemetry yeb_desktop_api yeb_desktop_handlers yeb_desktop_protocol
    yeb_desktop_startup klt-config klt-client-frame klt-tamber-runtime-api klt-tamber-types klt-tamber-http
    klt-tamber-http-client klt-tamber-json klt-tamber-runtime klt-tamber-runtime_tests fake_services_tests
    bench_klt-sdk-ssooidc bench_yeb_api_client bench_klt-tamber-runtime-orchestrator
    bench_klt-tamber-runtime-retried-invocation bench_klt-sdk-clients
    # the same misreading of std::function moves inside std::regex's automaton, under the sanitizers
    bench_crypto_speed)

function(torvo_apply_compiler_fault_options)
  foreach(t ${TORVO_GCC12_FRAME_DELETE_TARGETS})
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
    endif()
  endforeach()
  foreach(t ${TORVO_GCC12_FRAME_MOVES_TARGETS})
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL torvo_apply_compiler_fault_options)
