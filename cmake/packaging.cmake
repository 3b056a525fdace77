# Installation layout and the Debian package (scripts/package).
#
# The programs and the files they read beside themselves (backend/config.ini,
# browsers.json) go to lib/kestrovan, which is the program folder of an
# installation; bin/ holds links to the two programs, so both are on the
# search path. The folder is read-only for users: the window's settings then
# go to the user's own copy (~/.config/kestrovan/config.ini).
include(GNUInstallDirs)
set(KV_INSTALL_PROGRAM_DIR "${CMAKE_INSTALL_LIBDIR}/kestrovan")
if(CMAKE_INSTALL_LIBDIR MATCHES "/")
  # Debian's multiarch libdir (lib/x86_64-linux-gnu) is for libraries only.
  set(KV_INSTALL_PROGRAM_DIR "lib/kestrovan")
endif()

set(kv_installed_programs)
foreach(program kestrovan kestrovan-cli)
  if(TARGET ${program})
    list(APPEND kv_installed_programs ${program})
  endif()
endforeach()
if(kv_installed_programs)
install(TARGETS ${kv_installed_programs} RUNTIME DESTINATION "${KV_INSTALL_PROGRAM_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/backend/config.ini" DESTINATION "${KV_INSTALL_PROGRAM_DIR}/backend")
install(FILES "${PROJECT_SOURCE_DIR}/backend/browsers.json" DESTINATION "${KV_INSTALL_PROGRAM_DIR}")
foreach(program IN LISTS kv_installed_programs)
  # Relative links, so the tree can be unpacked under any prefix.
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${KV_INSTALL_PROGRAM_DIR}/${program}\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)")
endforeach()
if(TARGET kestrovan)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/kestrovan.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/kestrovan.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
endif()
if(TARGET kestrovan-cli)
  # Manual pages are installed compressed, as Debian's policy asks.
  set(kv_man "${CMAKE_BINARY_DIR}/packaging/kestrovan-cli.1.gz")
  add_custom_command(OUTPUT "${kv_man}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
    COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/packaging/kestrovan-cli.1" > "${kv_man}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/kestrovan-cli.1")
  add_custom_target(kv_manual ALL DEPENDS "${kv_man}")
  install(FILES "${kv_man}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kestrovan")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kestrovan Rovozaruz")
set(CPACK_PACKAGE_CONTACT "Kestrovan Rovozaruz <suporte@kestrovan.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download em lote de autos e mídias dos portais e-SAJ e eproc")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrovan Rovozaruz baixa, processo a processo, os autos de 1º e 2º grau e as gravações de audiência "
    "de uma lista de processos, conduzindo o Chrome, o Edge ou o Chromium do próprio usuário (o login é feito "
    "à mão). Mantém histórico de downloads e relatório de cada sessão, e pode cortar a tarja de assinatura, "
    "comprimir e exportar o texto dos PDFs (com OCR).")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tesseract-ocr-por, chromium | google-chrome-stable | microsoft-edge-stable")
set(CPACK_DEBIAN_PACKAGE_LICENSE "AGPL-3.0-or-later")
set(CPACK_STRIP_FILES ON)
include(CPack)
endif()
