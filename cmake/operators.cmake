# add_operator(NAME SOURCES... [DISPLAY] [OUTPUT_DIR DIR])
# One operator = its sources compiled once, into one object that its module
# and the registry link. The module is a shared library named exactly NAME,
# exporting only GetOperatorInfo and OperatorAction, importing the host
# libraries by name (DISPLAY: also the catalogue and formatter libraries, for
# sliders that show their own values). A shipped operator (no OUTPUT_DIR)
# also has an entry in the registry.
set(FX_OPERATORS "" CACHE INTERNAL "operators built")

# The registry's objects: the list of entries (written by fx_write_registry
# once every operator is added) and the registry's calls. Where there are
# plug-ins the curves, the frame's compiled parts and the generator are
# compiled in too, the generator's state one per thread. The shipped operators' objects are in fxoperators,
# an archive the list of entries pulls each from.
add_library(fxregistry_objects OBJECT ${PROJECT_SOURCE_DIR}/frame/registry.cpp)
target_compile_definitions(fxregistry_objects PRIVATE FX_REGISTRY)
target_include_directories(fxregistry_objects PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(fxregistry_objects PRIVATE -fno-exceptions -fno-rtti)
set_target_properties(fxregistry_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
add_library(fxoperators STATIC)
target_link_libraries(fxregistry_objects PUBLIC fxoperators)

function(add_operator name)
  cmake_parse_arguments(OP "DISPLAY" "OUTPUT_DIR" "" ${ARGN})
  # The operator's file, compiled once: its entry FX_REGISTRY_ENTRY.
  add_library(${name}_operator OBJECT ${OP_UNPARSED_ARGUMENTS})
  target_compile_definitions(${name}_operator PRIVATE FX_REGISTRY_ENTRY=fxEntry_${name})
  target_include_directories(${name}_operator PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name}_operator PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name}_operator PRIVATE fxmath)
  set_target_properties(${name}_operator PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  # Its module: that object and the module's exports.
  add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/frame/module_exports.cpp)
  target_compile_definitions(${name} PRIVATE FX_MODULE_ENTRY=fxEntry_${name})
  if(NOT OP_OUTPUT_DIR)
    set(OP_OUTPUT_DIR ${FX_OPERATOR_DIR})
    set(FX_OPERATORS ${FX_OPERATORS} ${name} CACHE INTERNAL "operators built")
    target_sources(fxoperators PRIVATE $<TARGET_OBJECTS:${name}_operator>)
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${OP_OUTPUT_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${OP_OUTPUT_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PRIVATE ${name}_operator fxcurves fxframe fxbridge logger)
  if(OP_DISPLAY)
    target_compile_definitions(${name} PRIVATE FX_MODULE_DISPLAY)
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

# The list of registry entries, from the add_operator lines, and the
# registry library: shared for the host programs (on Windows a static
# library, the build having no plug-ins); the plug-in bridges take the
# objects into themselves.
function(fx_write_registry)
  set(list ${CMAKE_BINARY_DIR}/registry_entries.cpp)
  set(text "// Written by the build from the add_operator lines: every operator's registry entry.\n")
  string(APPEND text "#include <span>\n\n#include \"frame/registry.h\"\n\n")
  foreach(name ${FX_OPERATORS})
    string(APPEND text "extern const RegistryEntry fxEntry_${name};\n")
  endforeach()
  string(APPEND text "\nstd::span<const RegistryEntry* const> listedEntries() {\n")
  string(APPEND text "    static constexpr const RegistryEntry* entries[] = {\n")
  foreach(name ${FX_OPERATORS})
    string(APPEND text "        &fxEntry_${name},\n")
  endforeach()
  string(APPEND text "    };\n    return entries;\n}\n")
  file(CONFIGURE OUTPUT ${list} CONTENT "${text}" @ONLY)
  target_sources(fxregistry_objects PRIVATE ${list})
  if(WIN32)
    target_link_libraries(fxregistry_objects PUBLIC fxcurves fxframe)
    add_library(fxregistry STATIC)
  else()
    get_target_property(curves fxcurves SOURCES)
    get_target_property(frame fxframe SOURCES)
    target_sources(fxregistry_objects PRIVATE ${curves} ${frame} ${PROJECT_SOURCE_DIR}/host/fxrandom.cpp)
    target_link_libraries(fxregistry_objects PUBLIC fxmath)
    add_library(fxregistry SHARED)
    set_target_properties(fxregistry PROPERTIES PREFIX "")
    target_link_options(fxregistry PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(fxregistry PRIVATE fxregistry_objects)
  target_include_directories(fxregistry PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
