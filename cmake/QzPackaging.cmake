# Packages, made by CPack from the install rules (scripts/package.sh drives
# it): whatever is installed without a component is the runtime package,
# what says COMPONENT dev the SDK.
#
#   Linux:   qzfractal_<version>_<arch>.deb (runtime), qzfractal-dev_... (SDK),
#            python3-qzfractal_... (the Python package, COMPONENT python),
#            qzfractal-<version>-linux-<arch>.tar.gz (the whole install tree)
#   Windows: qzfractal-<version>-windows-x64.zip (the whole install tree)
#
# The version is QZ_VERSION (cmake/QzVersion.cmake).
option(QZ_PACKAGE_DEBIAN "Install what a Debian package must carry (copyright, changelog, manual page)" OFF)

set(CPACK_PACKAGE_NAME qzfractal)
set(CPACK_PACKAGE_VERSION "${QZ_VERSION}")
set(CPACK_PACKAGE_VENDOR "qzfractal maintainers")
set(CPACK_PACKAGE_CONTACT "qzfractal maintainers <maintainers@users.noreply.c-seed-47c4fdf2.example>")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "qzfractal-${QZ_VERSION}-windows-x64")
  configure_file(packaging/README-windows.txt "${PROJECT_BINARY_DIR}/packaging/README.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/README.txt" DESTINATION .)
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" qz_platform)
  set(CPACK_PACKAGE_FILE_NAME "qzfractal-${QZ_VERSION}-${qz_platform}")
  # The .deb files: one per component; the archive: the whole tree.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME qzfractal)
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME qzfractal-dev)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qzfractal)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  if(TARGET qzfractal_python)
    # The extension is built for Debian's Python (its file name carries the
    # interpreter's version) and takes NumPy at run time.
    string(REPLACE "." ";" python_version "${QZ_PYTHON_VERSION}")
    list(GET python_version 0 python_major)
    list(GET python_version 1 python_minor)
    math(EXPR python_next_minor "${python_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${python_major}.${python_minor}~), python3 (<< ${python_major}.${python_next_minor}), python3-numpy")
    set(QZ_PYTHON_PACKAGE_DIR "${CMAKE_INSTALL_PREFIX}/${QZ_INSTALL_PYTHONDIR}/qzfractal")
    configure_file(packaging/python3-qzfractal.prerm.in "${PROJECT_BINARY_DIR}/packaging/python/prerm" @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/packaging/python/prerm")
  endif()
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The first line is the synopsis.
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "fractal-texture shader plug-ins and the qzrender previewer
Four shader plug-ins for the offline renderer (a Mandelbrot escape-value
texture, one of its smooth value, distance estimate and angle, and two
colour ramps), their declarations and example scenes, and
qzrender, which renders a scene file's shader network to an image through a
host runtime of its own; qzexplore, which explores a scene in the browser;
and qzassemble and qzrender-slurm, which render posters and zoom animations
on a Slurm cluster.")
  set(CPACK_DEBIAN_DEV_DESCRIPTION "SDK for further qzfractal shader plug-ins
The binding layer the qzfractal plug-ins share (headers and a static
library) and a CMake package: find_package(qzfractal) gives
qzfractal::hostbind and qzfractal_add_shader(), which builds a plug-in
exactly as the project's own are built.")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module for qzfractal scenes, rendered into NumPy arrays
The module qzfractal reads a scene file, sets its parameters and renders it
through qzrender's own host runtime and renderer into NumPy arrays: the
same floats qzrender writes, the same messages, images written through
qzrender's image output.")
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)
  set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # Library dependencies as dpkg-shlibdeps finds them; qzrender's own
  # libraries lie in the package's private folder.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # qzrender-slurm submits with sbatch, where a cluster has it. qzrender
  # writes movies through ffmpeg, run as a program and needed for nothing
  # else: suggested, not recommended, as apt installs recommendations by
  # default and ffmpeg's dependencies run to hundreds of megabytes.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "slurm-client, ffmpeg")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/${QZ_INSTALL_PRIVATE_LIBDIR}")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  if(QZ_PACKAGE_DEBIAN)
    # Every package carries its copyright and a changelog in its own folder
    # of /usr/share/doc (changelog.gz: a package of the project's own has no
    # Debian revision, so it is a native one).
    string(TIMESTAMP qz_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(qz_components runtime dev)
    if(TARGET qzfractal_python)
      list(APPEND qz_components python)
    endif()
    foreach(component IN LISTS qz_components)
      string(TOUPPER ${component} upper)
      set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
      set(docs "${PROJECT_BINARY_DIR}/packaging/${package}")
      file(WRITE "${docs}/changelog"
        "${package} (${QZ_VERSION}) unstable; urgency=medium\n\n  * Built from the qzfractal sources.\n\n"
        " -- ${CPACK_PACKAGE_CONTACT}  ${qz_date}\n")
      execute_process(COMMAND gzip -9nf "${docs}/changelog" RESULT_VARIABLE zipped)
      if(NOT zipped EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${docs}/changelog")
      endif()
      install(FILES packaging/copyright "${docs}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${package}" COMPONENT ${component})
    endforeach()
    # The programs' manual pages, compressed as Debian keeps them.
    file(GLOB manual_pages "${PROJECT_SOURCE_DIR}/docs/*.1")
    foreach(page IN LISTS manual_pages)
      get_filename_component(name "${page}" NAME)
      configure_file("${page}" "${PROJECT_BINARY_DIR}/packaging/${name}" COPYONLY)
      execute_process(COMMAND gzip -9nf "${PROJECT_BINARY_DIR}/packaging/${name}" RESULT_VARIABLE zipped)
      if(NOT zipped EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${PROJECT_BINARY_DIR}/packaging/${name}")
      endif()
      install(FILES "${PROJECT_BINARY_DIR}/packaging/${name}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    endforeach()
  endif()
endif()

include(CPack)
