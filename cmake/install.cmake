# `cmake --install` and the Debian package: where Debian's conventions put
# things. fxhost's own files live together under lib/audio-operators (the
# program in bin/, its modules in operators/, the host libraries and the
# picture and media modules in lib/), since fxhost finds them beside itself; bin/fxhost
# links to the program. The manual page and the bash completion go where man
# and bash-completion look, the plug-ins into lib/ladspa and lib/lv2.
set(FX_INSTALL_HOME lib/audio-operators)

set_target_properties(fxhost ${FX_OPERATORS} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
set(FX_HOST_LIBRARIES fxbridge logger glimmet glyphkit fxrandom fxregistry)
set_target_properties(${FX_HOST_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS fxhost RUNTIME DESTINATION ${FX_INSTALL_HOME}/bin)
install(TARGETS ${FX_OPERATORS} LIBRARY DESTINATION ${FX_INSTALL_HOME}/operators)
install(TARGETS ${FX_HOST_LIBRARIES} LIBRARY DESTINATION ${FX_INSTALL_HOME}/lib)
foreach(helper fxpicture fxmedia)
  if(TARGET ${helper})
    set_target_properties(${helper} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${helper} LIBRARY DESTINATION ${FX_INSTALL_HOME}/lib)
  endif()
endforeach()
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${FX_INSTALL_HOME}/bin/fxhost \"\${bin}/fxhost\" SYMBOLIC)")
if(TARGET fxhost_docs)
  install(FILES ${FX_DOCS_DIR}/man/man1/fxhost.1.gz DESTINATION share/man/man1)
  install(FILES ${FX_DOCS_DIR}/bash-completion/completions/fxhost DESTINATION share/bash-completion/completions)
endif()
if(TARGET fxladspa)
  install(TARGETS fxladspa LIBRARY DESTINATION lib/ladspa)
endif()
if(TARGET fxlv2)
  install(DIRECTORY $<TARGET_FILE_DIR:fxlv2> DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
endif()

# cpack -G DEB: a package that installs the above under /usr, its library
# dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME audio-operators)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio-effect operators, the fxhost renderer and LADSPA/LV2 plug-ins")
set(CPACK_PACKAGE_CONTACT "Audio operators developers <audio-operators@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
if(TARGET audio_operators) # the Python module makes its arrays with NumPy
  string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", python3-numpy")
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
