# add_operator(NAME SOURCES... [DISPLAY] [OUTPUT_DIR DIR])
# One operator = one shared module named exactly NAME, exporting only
# GetOperatorInfo and OperatorAction, importing the host libraries by name.
set(FX_OPERATORS "" CACHE INTERNAL "operators built")

function(add_operator name)
  cmake_parse_arguments(OP "DISPLAY" "OUTPUT_DIR" "" ${ARGN})
  add_library(${name} MODULE ${OP_UNPARSED_ARGUMENTS})
  if(NOT OP_OUTPUT_DIR)
    set(OP_OUTPUT_DIR ${FX_OPERATOR_DIR})
    set(FX_OPERATORS ${FX_OPERATORS} ${name} CACHE INTERNAL "operators built")
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${OP_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${OP_OUTPUT_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PRIVATE fxcurves fxbridge logger)
  if(OP_DISPLAY)
    target_link_libraries(${name} PRIVATE glimmet glyphkit)
  endif()
  if(WIN32)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/frame/operator.def)
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -Wl,--enable-stdcall-fixup)
  else()
    target_link_libraries(${name} PRIVATE fxrandom)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
