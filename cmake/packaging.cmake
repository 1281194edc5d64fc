# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` lays out, and the Debian package CPack makes of it.
#
# The default install (component "velmora" plus the plain manual page) is what a prefix install
# gets: the program, its manual page, bash and zsh completion, the README and an example manifest.
# The package adds the Debian-only files (component "debian": the manual page gzipped as Debian
# wants it, the copyright file and the Debian changelog) and leaves the plain manual page out.

include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The revision and commit time of the source tree: the revision as the program's version line shows
# it (cmake/buildInfo.cmake takes the same seven digits), the commit time so that package versions
# order by history. Outside a git checkout the revision is 0000000 and the time is the build's.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%H%n%ct%n%cD
  OUTPUT_VARIABLE velmoraCommit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE velmoraGitStatus ERROR_QUIET)
if(velmoraGitStatus EQUAL 0 AND velmoraCommit MATCHES "^([0-9a-f]+)\n([0-9]+)\n(.+)$")
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 7 VELMORA_REVISION)
  set(VELMORA_COMMIT_EPOCH "${CMAKE_MATCH_2}")
  set(VELMORA_COMMIT_DATE "${CMAKE_MATCH_3}")
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set: the commit time, in UTC.
  set(velmoraSavedEpoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${VELMORA_COMMIT_EPOCH}")
  string(TIMESTAMP velmoraCommitStamp "%Y%m%d%H%M%S" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${velmoraSavedEpoch}")
  # 1.0.0+git20261216062011.1a2b3c4: later commits sort later, and the revision names the source.
  set(VELMORA_PACKAGE_VERSION "${PROJECT_VERSION}+git${velmoraCommitStamp}.${VELMORA_REVISION}")
else()
  set(VELMORA_REVISION "0000000")
  string(TIMESTAMP VELMORA_COMMIT_EPOCH "%s" UTC)
  string(TIMESTAMP VELMORA_COMMIT_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(VELMORA_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()
set(VELMORA_DEBIAN_REVISION 1 CACHE STRING "the Debian revision of the package (the part after the last -)")
set(VELMORA_PACKAGE_MAINTAINER "velmora developers <velmora@example.org>"
    CACHE STRING "the Maintainer field of the Debian package")

# The manual page, from its scdoc source; its date is the commit's, so a rebuild gives the same page.
find_program(VELMORA_SCDOC scdoc REQUIRED)
set(velmoraManSource ${CMAKE_SOURCE_DIR}/doc/velmora.1.scd)
set(velmoraMan ${CMAKE_BINARY_DIR}/velmora.1)
add_custom_command(OUTPUT ${velmoraMan} ${velmoraMan}.gz
  COMMAND ${CMAKE_COMMAND} -DSCDOC=${VELMORA_SCDOC} -DINPUT=${velmoraManSource} -DOUTPUT=${velmoraMan}
          -DVERSION=${PROJECT_VERSION} -DEPOCH=${VELMORA_COMMIT_EPOCH} -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
  DEPENDS ${velmoraManSource} ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
  COMMENT "Writing the manual page")
add_custom_target(manpage ALL DEPENDS ${velmoraMan})

# The example manifest as a reader finds it: the example script's placeholders filled with a
# repository directory and git daemon's default port.
set(REPOS /srv/git)
set(PORT 9418)
configure_file(${CMAKE_SOURCE_DIR}/example/velmora.yml.in ${CMAKE_BINARY_DIR}/example/velmora.yml @ONLY)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velmora)
install(FILES ${velmoraMan} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
install(FILES ${CMAKE_SOURCE_DIR}/completions/velmora.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME velmora COMPONENT velmora)
install(FILES ${CMAKE_SOURCE_DIR}/completions/velmora.zsh
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions RENAME _velmora COMPONENT velmora)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT velmora)
install(FILES ${CMAKE_BINARY_DIR}/example/velmora.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT velmora)

# Debian-only files, left out of a plain install.
set(velmoraChangelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
file(WRITE ${velmoraChangelog}
  "velmora (${VELMORA_PACKAGE_VERSION}-${VELMORA_DEBIAN_REVISION}) unstable; urgency=medium\n\n"
  "  * Built from revision ${VELMORA_REVISION}.\n\n"
  " -- ${VELMORA_PACKAGE_MAINTAINER}  ${VELMORA_COMMIT_DATE}\n")
execute_process(COMMAND gzip -9nc ${velmoraChangelog} OUTPUT_FILE ${velmoraChangelog}.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${velmoraMan}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${velmoraChangelog}.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
# Apache-2.0: the Debian package states it in packaging/copyright (DEP-5), installed beside the README.
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION "${VELMORA_PACKAGE_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL velmora debian)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debianStrip.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clone the service repositories of a product for development")
set(CPACK_PACKAGE_DESCRIPTION [[
velmora reads a product manifest, velmora.yml, that names the services a
product is built from, each with the URL of its git repository. It
shallow-clones every repository at once into a directory of its own, lists
them in the target directory's .gitignore and then runs yarn install in
every service that has a package.json.

It carries its own git client for file://, git://, http(s) and ssh URLs
(keys from the SSH agent, host keys from ~/.ssh/known_hosts), so it needs
git only for git-upload-pack when a manifest names file:// URLs.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELMORA_DEBIAN_REVISION}")
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "git, openssh-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
