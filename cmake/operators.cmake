# add_operator(NAME SOURCES... [DISPLAY] [OUTPUT_DIR DIR])
# One operator = one shared module named exactly NAME, exporting only
# GetOperatorInfo and OperatorAction, importing the host libraries by name.
set(FX_OPERATORS "" CACHE INTERNAL "operators built")

# Every shipped operator's source again, compiled so that its declaration
# registers itself instead of exporting a module; the stand-in host's
# catalogue (glimmet) is built from these objects.
add_library(fxdeclarations OBJECT)
target_compile_definitions(fxdeclarations PRIVATE FX_DECLARATION_ONLY)
target_include_directories(fxdeclarations PRIVATE ${PROJECT_SOURCE_DIR})
# Only the declarations are used; the effect's steps are compiled but unused.
target_compile_options(fxdeclarations PRIVATE -Wno-unused-function)

function(add_operator name)
  cmake_parse_arguments(OP "DISPLAY" "OUTPUT_DIR" "" ${ARGN})
  add_library(${name} MODULE ${OP_UNPARSED_ARGUMENTS})
  if(NOT OP_OUTPUT_DIR)
    set(OP_OUTPUT_DIR ${FX_OPERATOR_DIR})
    set(FX_OPERATORS ${FX_OPERATORS} ${name} CACHE INTERNAL "operators built")
    target_sources(fxdeclarations PRIVATE ${OP_UNPARSED_ARGUMENTS})
    foreach(source ${OP_UNPARSED_ARGUMENTS})
      set_property(GLOBAL APPEND PROPERTY FX_OPERATOR_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endforeach()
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
