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

# qz_add_page_shader(<ShaderName> SOURCES <files...>)
#
# The shader also runs in qzexplore's page, compiled from the same sources
# to WebAssembly (qzexplore/wasm/CMakeLists.txt): for the colorizers,
# which the page runs for every pixel from the view instance's scalars.
function(qz_add_page_shader name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  set(sources "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND sources "${source}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QZ_PAGE_SHADERS ${name})
  set_property(GLOBAL PROPERTY QZ_PAGE_SHADER_SOURCES_${name} "${sources}")
  set_property(GLOBAL PROPERTY QZ_PAGE_SHADER_INCLUDES_${name} "${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
