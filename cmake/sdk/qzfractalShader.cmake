# How a shader plug-in is built, for the project's own shaders and for any
# further shader built against an installed qzfractal (find_package). The
# one place that says it.
#
#   qzfractal_add_shader(<ShaderName> SOURCES <files...> DECLARATION <file.mi>)
#
# builds the shared library <ShaderName> (.so, or .dll on Windows, no "lib"
# prefix: renderers load shader libraries by their own name) into
# <build>/plugins, with its declaration copied to <build>/declarations so the
# build tree serves as library and include path, and installs them to
# <prefix>/lib/qzfractal and <prefix>/share/qzfractal/include.

include_guard(GLOBAL)
include(GNUInstallDirs)

# The export templates lie beside this file.
set(QZFRACTAL_SHADER_TEMPLATES "${CMAKE_CURRENT_LIST_DIR}")

# Code that runs inside the renderer: results bit-exact on every platform,
# so no fused multiply-adds (and never -ffast-math); no exceptions, no RTTI,
# nothing visible unless exported.
set(QZFRACTAL_PLUGIN_COMPILE_OPTIONS
  -ffp-contract=off
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
  -fvisibility=hidden
  $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)

# qzfractal_link_as_plugin(<target> BINDING <binding library> EXPORTS <names...>)
#
# Links a MODULE library the way every plug-in is linked: no prefix, the
# binding layer whole and static, exactly <names> exported, and on Windows
# the compiler's runtime linked statically, so that the DLL needs nothing
# beside it but the system's own.
function(qzfractal_link_as_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BINDING" "EXPORTS")
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target})
  target_compile_options(${target} PRIVATE ${QZFRACTAL_PLUGIN_COMPILE_OPTIONS})
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${arg_BINDING}>")

  if(WIN32)
    list(JOIN arg_EXPORTS "\n    " QZ_EXPORTED_NAMES)
    set(exports "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    configure_file("${QZFRACTAL_SHADER_TEMPLATES}/exports.def.in" "${exports}" @ONLY)
    target_sources(${target} PRIVATE "${exports}")
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols $<$<BOOL:${MINGW}>:-static>)
  else()
    list(JOIN arg_EXPORTS ";\n    " QZ_EXPORTED_NAMES)
    set(exports "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    configure_file("${QZFRACTAL_SHADER_TEMPLATES}/exports.map.in" "${exports}" @ONLY)
    # --as-needed: the compiler driver names its C++ runtime on every link
    # (clang, unlike Debian's gcc, keeps it when nothing uses it); a plug-in
    # must not need it.
    target_link_options(${target} PRIVATE "-Wl,--version-script=${exports}"
      -Wl,--as-needed -Wl,-z,now -Wl,-z,relro)
    # An instrumented plug-in (the project's sanitizer builds) takes the
    # sanitizer runtime from the executable that loads it.
    if(NOT QZ_INSTRUMENTED)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")
  endif()
endfunction()

function(qzfractal_add_shader name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DECLARATION" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qzfractal_add_shader(${name}): unexpected arguments: ${arg_UNPARSED_ARGUMENTS} "
      "(expected SOURCES <files...> DECLARATION <file.mi>)")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "qzfractal_add_shader(${name}): no SOURCES given; "
      "name the files that define ${name}, ${name}_init, ${name}_exit and ${name}_version")
  endif()
  if(NOT arg_DECLARATION)
    message(FATAL_ERROR "qzfractal_add_shader(${name}): no DECLARATION given; "
      "name the .mi file that declares the shader ${name}")
  endif()
  get_filename_component(declaration "${arg_DECLARATION}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${declaration}" OR IS_DIRECTORY "${declaration}")
    message(FATAL_ERROR "qzfractal_add_shader(${name}): the declaration file \"${declaration}\" does not exist")
  endif()

  add_library(${name} MODULE ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugins"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/plugins")
  qzfractal_link_as_plugin(${name} BINDING qzfractal::hostbind
    EXPORTS ${name} ${name}_init ${name}_exit ${name}_version miSetModuleHandle)

  # Beside the built plug-in, so the build tree works as a library/include
  # path of its own.
  configure_file("${declaration}" "${CMAKE_BINARY_DIR}/declarations/${name}.mi" COPYONLY)
  install(FILES "${declaration}" DESTINATION "${CMAKE_INSTALL_DATADIR}/qzfractal/include" RENAME "${name}.mi")
  install(TARGETS ${name}
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/qzfractal"
    RUNTIME DESTINATION "${CMAKE_INSTALL_LIBDIR}/qzfractal")
endfunction()
