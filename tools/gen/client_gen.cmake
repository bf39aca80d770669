# torvo_generated_client(<name> [ERRORS_ONLY] [MODEL file] [DEPS libs...] [PRIVATE_DEPS libs...] [TEST_DEPS libs...]):
# the service client library <name> generated at build time from sdk/models/<name>.json by
# client_gen.py, into the build tree and laid out by clang-format with the repository's style, and
# its tests from the folder's tests/. ERRORS_ONLY: a model of errors alone (no client).
include_guard(GLOBAL)
find_program(TORVO_PYTHON3 python3 REQUIRED)
find_program(TORVO_CLANG_FORMAT NAMES clang-format-14 clang-format REQUIRED)


function(torvo_generated_client name)
  set(gen ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/client_gen.py)
  cmake_parse_arguments(A "ERRORS_ONLY" "MODEL" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(model ${PROJECT_SOURCE_DIR}/sdk/models/${name}.json)
  if(A_MODEL)
    set(model ${A_MODEL})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/gen)
  string(REPLACE "-" "_" ns ${name})
  set(outputs ${out}/include/${ns}/types.h ${out}/include/${ns}/errors.h ${out}/src/${ns}.cpp)
  if(NOT A_ERRORS_ONLY)
    list(APPEND outputs ${out}/include/${ns}/client.h)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${TORVO_PYTHON3} ${gen} ${model} ${out} ${TORVO_CLANG_FORMAT} ${PROJECT_SOURCE_DIR}/.clang-format
    DEPENDS ${model} ${gen} ${PROJECT_SOURCE_DIR}/cmake/using_namespace_check.py ${PROJECT_SOURCE_DIR}/.clang-format
    COMMENT "client_gen: ${name}"
    VERBATIM)
  torvo_library(${name} SOURCES ${outputs} DEPS ${A_DEPS} PRIVATE_DEPS ${A_PRIVATE_DEPS} TEST_DEPS ${A_TEST_DEPS})
  target_include_directories(${name} PUBLIC ${out}/include)
  # The headers do not exist before the build: the layer check (cmake/TorvoLayers.cmake) learns
  # here that they are this library's, so an include of them is checked like any other.
  foreach(h ${outputs})
    if(h MATCHES "/include/(.+)$")
      set_property(GLOBAL PROPERTY "_torvo_header_${CMAKE_MATCH_1}" ${name})
    endif()
  endforeach()
endfunction()
