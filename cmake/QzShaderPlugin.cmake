# The project's own plug-ins are built as any shader on the binding layer
# is (sdk/qzfractalShader.cmake, installed with the SDK), with the project's
# warnings and, in instrumented builds, sanitizers and fuzz coverage.
include(${CMAKE_CURRENT_LIST_DIR}/sdk/qzfractalShader.cmake)

# qz_add_shader_plugin(<ShaderName> SOURCES <files...> DECLARATION <file.mi>)
function(qz_add_shader_plugin name)
  qzfractal_add_shader(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE qz_plugin_options)
  set_property(GLOBAL APPEND PROPERTY QZ_SHADER_PLUGINS ${name})
endfunction()

# qz_link_as_plugin(<target> EXPORTS <names...>)
#
# Test-only modules that must behave like a plug-in are linked the same way.
function(qz_link_as_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXPORTS")
  target_link_libraries(${target} PRIVATE qz_plugin_options)
  qzfractal_link_as_plugin(${target} BINDING hostbind EXPORTS ${arg_EXPORTS})
endfunction()
